/*
 * Reads an INI catalogue into an index in memory and fetches files over FTP. Open parses the text
 * once into a map of sections, and the lists and lookups then read that map under lower-cased
 * names, so Open must have succeeded before they give anything. The downloads share FetchFile,
 * which turns an address into a server path, probes the server, then tries an active and, if
 * needed, a passive transfer into a string. That string reaches the disk after it has passed its
 * check, through an atomic write. The server itself comes from the settings file.
 */
#include "core/files/doc_catalog.hpp"

#include "core/files/app_settings.hpp"
#include "ini/atomic_file.hpp"
#include "ini/ini_document.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>

#include <fcntl.h>
#include <unistd.h>

namespace lh::console {
namespace {

// Builds a numbered key: Key("Doc_%d", 3, "_Path") gives "Doc_3_Path". The buffer bounds the
// formatted part to 63 characters; the tail is added outside it.
std::string Key(const char* format, int n, const char* tail = "") {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, n);
  return std::string(buf) + tail;
}

// Lets unique_ptr free the curl handle on every return path, the early ones included.
struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;

// Carries the size limit into the write callback, so it also holds for a server that does not
// announce the file's size.
struct Sink {
  std::string* out;
  std::size_t limit;
};

// libcurl takes any return value other than the number of bytes offered as a write error. With a
// limit of 10 and 8 bytes held, a block of 3 is refused whole; a block of 2 still fits.
size_t WriteToSink(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const std::size_t n = size * count;
  if (sink->out->size() + n > sink->limit) return 0;  // ends the transfer with an error
  sink->out->append(data, n);
  return n;
}

std::string HostPart(const FtpEndpoint& server) {
  const bool v6 = server.host.find(':') != std::string::npos;
  return "ftp://" + (v6 ? "[" + server.host + "]" : server.host) + ":" + std::to_string(server.port);
}

// The server path as a URL path: each segment escaped, so blanks and "%" arrive as written.
bool EscapePath(CURL* curl, const std::string& path, std::string* out) {
  out->clear();
  // Each segment gets its own "/" below, so the leading one is skipped: "/a b/c" gives "/a%20b/c",
  // not "//a%20b/c". An empty path gives "/".
  std::size_t start = path.empty() || path[0] != '/' ? 0 : 1;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string segment = path.substr(start, end - start);
    char* escaped = curl_easy_escape(curl, segment.c_str(), static_cast<int>(segment.size()));
    if (escaped == nullptr) return false;
    *out += "/";
    *out += escaped;
    // The escaped text is libcurl's allocation and has to go back through curl_free.
    curl_free(escaped);
    start = end + 1;
  }
  return true;
}

void CommonOptions(CURL* curl, const FtpEndpoint& server) {
  // Without this libcurl may use signals for its timeouts, which does not suit a program with
  // several threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "ftp");
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "LTHD FTP Session");
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(server.connectTimeout.count()));
}

// A separate session that only tells "no server" from "no file": FetchFile reports its failure as
// kUnreachable and a later one as kTransferFailed. The connection closes with the handle, so Fetch
// logs in anew.
bool Reachable(const FtpEndpoint& server, std::string* detail) {
  CurlHandle curl(curl_easy_init());
  if (!curl) return false;
  CommonOptions(curl.get(), server);
  const std::string url = HostPart(server) + "/";
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_CONNECT_ONLY, 1L);  // connect and log in, nothing more
  // Bounds connection and login together: a connectTimeout of 10000 ms allows 20000 ms here.
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(server.connectTimeout.count()) * 2);
  const CURLcode rc = curl_easy_perform(curl.get());
  if (rc != CURLE_OK && detail) *detail = curl_easy_strerror(rc);
  return rc == CURLE_OK;
}

CURLcode Fetch(const FtpEndpoint& server, const std::string& url, bool active, std::string* content) {
  CurlHandle curl(curl_easy_init());
  if (!curl) return CURLE_FAILED_INIT;
  CommonOptions(curl.get(), server);
  // A passive attempt follows a failed active one with the same string; without this its data
  // would be appended to what the first one left.
  content->clear();
  Sink sink{content, server.maxBytes};
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_TRANSFERTEXT, 0L);  // binary
  // "-" asks for an active connection from the machine's default address; a null pointer puts
  // libcurl back to passive mode.
  curl_easy_setopt(curl.get(), CURLOPT_FTPPORT, active ? "-" : nullptr);
  curl_easy_setopt(curl.get(), CURLOPT_ACCEPTTIMEOUT_MS, static_cast<long>(server.acceptTimeout.count()));
  curl_easy_setopt(
      curl.get(), CURLOPT_TIMEOUT_MS,
      static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(server.transferTimeout).count()));
  // Ends the transfer early when the server reports a larger size; WriteToSink counts the bytes
  // that really arrive.
  curl_easy_setopt(curl.get(), CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(server.maxBytes));
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, WriteToSink);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &sink);
  return curl_easy_perform(curl.get());
}

// Whether a failed active transfer is worth a passive one: the data connection was the trouble.
bool ActiveFailed(CURLcode rc) {
  // A timeout counts too, because a blocked data connection may show up as nothing else. A
  // transfer that runs out of time is therefore tried twice, each time with the full
  // transferTimeout.
  return rc == CURLE_FTP_PORT_FAILED || rc == CURLE_FTP_ACCEPT_FAILED || rc == CURLE_FTP_ACCEPT_TIMEOUT ||
         rc == CURLE_FTP_CANT_GET_HOST || rc == CURLE_OPERATION_TIMEDOUT;
}

// Checks what needs no network first, then connects. On failure *content may hold part of the
// file, so callers use it only after kOk.
FtpResult FetchFile(const FtpEndpoint& server, const std::string& remote, std::string* content, std::string* detail) {
  const std::string path = FtpServerPath(remote);
  for (char c : path) {
    // A line break would end the FTP command early and start another.
    if (static_cast<unsigned char>(c) < 0x20) {
      if (detail) *detail = "control character in the server path";
      return FtpResult::kTransferFailed;
    }
  }
  if (server.host.empty()) {
    if (detail) *detail = "no documentation server is set";
    return FtpResult::kUnreachable;
  }
  if (!Reachable(server, detail)) return FtpResult::kUnreachable;
  // This handle makes no connection; it exists for curl_easy_escape.
  CurlHandle escaper(curl_easy_init());
  std::string urlPath;
  if (!escaper || !EscapePath(escaper.get(), path, &urlPath)) return FtpResult::kTransferFailed;
  const std::string url = HostPart(server) + urlPath;
  CURLcode rc = Fetch(server, url, true, content);
  if (rc != CURLE_OK && ActiveFailed(rc)) rc = Fetch(server, url, false, content);
  if (rc != CURLE_OK) {
    if (detail) *detail = curl_easy_strerror(rc);
    return FtpResult::kTransferFailed;
  }
  return FtpResult::kOk;
}

}  // namespace

namespace {

// Trims and lower-cases ASCII letters only, whatever the locale. Stored names and looked-up names
// both pass through here, which is what makes "DOC_COUNT" find "Doc_Count"; a name stored without
// it would not be found.
std::string Folded(std::string_view name) {
  std::string out(ini::Trim(name));
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

bool DocCatalog::Open(const std::string& path) {
  std::string text;
  bool missing = false;
  if (!ini::ReadWholeFile(path, &text, &missing, kMaxDocCatalogBytes) || missing) return false;
  const ini::Document doc = ini::Document::Parse(std::move(text));
  // Filled aside and moved into sections_ at the end, so a failed read leaves the previous index
  // and path in place.
  std::unordered_map<std::string, Section> sections;
  // Entries of a later section of a name already seen, and those before the first header,
  // are not read, as a read by name does not reach them.
  Section* current = nullptr;
  doc.ForEachLine(
      [&](std::string_view name) {
        const std::string folded = Folded(name);
        const auto [at, added] = folded.empty() ? std::pair{sections.end(), false} : sections.try_emplace(folded);
        // The pointer stays valid while more sections are added: an unordered_map does not move
        // its elements when it grows. A repeated or empty name sets it to null, which makes the
        // entry callback skip what follows.
        current = added ? &at->second : nullptr;
      },
      [&](std::string_view key, std::string_view value) {
        if (!current || key.empty()) return;
        // try_emplace keeps the first value of a repeated key.
        current->try_emplace(Folded(key), value.substr(0, kProfileValueRoom));
      });
  sections_ = std::move(sections);
  path_ = path;
  return true;
}

// The pointer leads into sections_ and is good until the next successful Open replaces the map.
const DocCatalog::Section* DocCatalog::Find(const std::string& section) const {
  const auto it = sections_.find(Folded(section));
  return it == sections_.end() ? nullptr : &it->second;
}

// A missing key and an empty value look the same to the caller.
std::string DocCatalog::Value(const Section& section, const std::string& key) const {
  const auto it = section.find(Folded(key));
  return it == section.end() ? std::string() : it->second;
}

// A count of 250000 is cut to kMaxDocListEntries, 100000. A negative one is passed on, and the
// loops from 1 then do not run.
int DocCatalog::Count(const Section& section, const std::string& key) const {
  // A damaged count cannot make the lists endless.
  return std::min(ParseDecimal(Value(section, key)), kMaxDocListEntries);
}

std::vector<std::string> DocCatalog::List(const std::string& section, const std::string& countKey, const char* format) {
  std::vector<std::string> out;
  const Section* found = Find(section);
  if (!found) return out;
  const int count = Count(*found, countKey);
  // A missing entry stays in the list as an empty string, so the item at position i - 1 is always
  // the one numbered i.
  for (int i = 1; i <= count; ++i) out.push_back(Value(*found, Key(format, i)));
  return out;
}

std::vector<std::string> DocCatalog::Categories() {
  if (!Find(kDocCatalogSection)) return {};
  return List(kDocCatalogSection, "Category_Count", "Category_%d");
}

std::vector<std::string> DocCatalog::Subcategories(const std::string& category) {
  return List(category, "Subcategory_Count", "Subcategory_%d");
}

bool DocCatalog::HasSection(const std::string& section) { return Find(section) != nullptr; }

std::vector<std::string> DocCatalog::Documents(const std::string& section) {
  return List(section, "Doc_Count", "Doc_%d_Name");
}

std::optional<DocEntry> DocCatalog::FindDocument(const std::string& section, const std::string& name) {
  const Section* found = Find(section);
  if (!found) return std::nullopt;
  const int count = Count(*found, "Doc_Count");
  for (int i = 1; i <= count; ++i) {
    // Names are compared exactly, case included, unlike section and key names. A document without
    // a path or file name is still returned, with those fields empty.
    if (Value(*found, Key("Doc_%d", i, "_Name")) != name) continue;
    DocEntry e;
    e.name = name;
    e.remote = Value(*found, Key("Doc_%d", i, "_Path"));
    e.fileName = Value(*found, Key("Doc_%d", i, "_Filename"));
    return e;
  }
  return std::nullopt;
}

bool IsSafeDocFileName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  // Refuses two dots anywhere, so "v1..2.pdf" is turned down as well.
  if (name.find("..") != std::string::npos) return false;
  for (char c : name) {
    // The cast matters where char is signed: UTF-8 bytes from 0x80 up would be negative and count
    // as control characters.
    if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20) return false;
  }
  return true;
}

bool IsValidDocCatalog(std::string_view text) {
  if (text.size() > kMaxDocCatalogBytes || text.find('\0') != std::string_view::npos) return false;
  const ini::Document doc = ini::Document::Parse(std::string(text));
  const ini::ValueRead count = doc.GetValue(kDocCatalogSection, "Category_Count", "", kProfileValueRoom);
  // An empty value has to be refused here, since the digit loop below would let it pass.
  if (!count.found || count.value.empty()) return false;
  for (char c : count.value) {
    // Digits only, so "-1" and "3a" fail. The size of the number is not judged; Count caps it when
    // the lists are read.
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::string FtpServerPath(const std::string& remote) {
  constexpr std::string_view scheme = "ftp://";
  if (remote.size() < scheme.size() || !ini::EqualsNoCase(std::string_view(remote).substr(0, scheme.size()), scheme)) {
    return remote;
  }
  const std::size_t slash = remote.find('/', scheme.size());
  return slash == std::string::npos ? "/" : remote.substr(slash);
}

FtpResult FtpDownload(const FtpEndpoint& server, const std::string& remote, const std::string& localPath,
                      bool (*check)(std::string_view content), std::string* detail) {
  std::string content;
  const FtpResult r = FetchFile(server, remote, &content, detail);
  if (r != FtpResult::kOk) return r;
  // Checked while still in memory, so a refused file does not touch localPath. *detail gets no
  // message for this result.
  if (check && !check(content)) return FtpResult::kRefused;
  const ini::FileResult written = ini::WriteFileAtomically(localPath, content);
  if (!written) {
    if (detail) *detail = written.message;
    return FtpResult::kTransferFailed;
  }
  return FtpResult::kOk;
}

FtpEndpoint DocumentationServer(const std::string& settingsPath) {
  CProfileFile file;
  file.SetFileName(settingsPath);
  std::string value = settingsPath.empty() ? std::string() : file.ReadValue(kSettingsSection, kDocServerKey, "");
  if (value.rfind("ftp://", 0) == 0) value = value.substr(6);
  // Drops any path behind the host; without a slash the whole value stays.
  value = value.substr(0, value.find('/'));
  FtpEndpoint server;
  server.host = value;
  // host:port, and [v6]:port or a bare v6 address.
  const std::size_t colon = value.rfind(':');
  const bool bracketed = !value.empty() && value[0] == '[';
  // A port is split off in two cases: "docs:2121" has a single colon, and "[::1]:2121" has "]"
  // before its last one. "fe80::1" and "[::1]" meet neither and keep port 21. In the bracketed
  // case value[0] is "[", so colon - 1 is not below 0.
  if (colon != std::string::npos && (bracketed ? value[colon - 1] == ']' : value.find(':') == colon)) {
    const int port = ParseDecimal(value.substr(colon + 1));
    // A port outside 1 to 65535 leaves 21 in place, while the host is still cut at the colon.
    if (port > 0 && port < 65536) server.port = port;
    server.host = value.substr(0, colon);
  }
  // The brackets go because HostPart adds them itself.
  if (bracketed && server.host.size() >= 2 && server.host.back() == ']') {
    server.host = server.host.substr(1, server.host.size() - 2);
  }
  return server;
}

FtpResult DownloadDocCatalog(const FtpEndpoint& server, const std::string& docsFolder, std::string* detail) {
  namespace fs = std::filesystem;
  // This variable hides the namespace of the same name, yet ini::FileResult below still works: a
  // name before "::" is not looked up among variables.
  const fs::path ini = fs::path(docsFolder) / kDocCatalogName;
  const fs::path bak = fs::path(docsFolder) / kDocCatalogBackup;
  std::string content;
  const FtpResult r = FetchFile(server, kDocCatalogRemote, &content, detail);
  if (r != FtpResult::kOk) return r;
  if (!IsValidDocCatalog(content)) return FtpResult::kRefused;
  std::error_code ec;
  // The backup comes after the validity check, so an unusable download does not cost the older
  // copy. A link or a missing catalogue is not backed up, and a failed backup does not stop the
  // update.
  if (fs::is_regular_file(fs::symlink_status(ini, ec))) {
    // If the backup name is a link, copying onto it would write into the link's target; removing
    // it first makes the copy a new file.
    fs::remove(bak, ec);
    fs::copy_file(ini, bak, fs::copy_options::overwrite_existing, ec);
  }
  const ini::FileResult written = ini::WriteFileAtomically(ini.string(), content);
  if (!written) {
    if (detail) *detail = written.message;
    return FtpResult::kTransferFailed;
  }
  return FtpResult::kOk;
}

}  // namespace lh::console
