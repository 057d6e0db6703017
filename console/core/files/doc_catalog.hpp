// The documentation catalogue LTHDDoc.ini in the "Docs" folder: categories, subcategories and
// documents with their download address and local file name, and its FTP downloads.
#pragma once

#include "core/files/profile_file.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace lh::console {

inline constexpr const char* kDocsFolder = "Docs";
inline constexpr const char* kDocCatalogName = "LTHDDoc.ini";
inline constexpr const char* kDocCatalogBackup = "LTHDDoc.bak";
inline constexpr const char* kDocCatalogRemote = "/html/ini/LTHDDoc.ini";
inline constexpr const char* kDocCatalogSection = "LTHD Docs";
// The settings key that names the documentation server; without it there is none.
inline constexpr const char* kDocServerKey = "DocumentationServer";

struct DocEntry {
  std::string name;
  std::string remote;    // "Doc_%d_Path" as the catalogue gives it
  std::string fileName;  // "Doc_%d_Filename"
};

// The largest catalogue the dialog takes: the maker's lists are a few tens of kilobytes.
inline constexpr std::size_t kMaxDocCatalogBytes = 4u << 20;
// The most entries one list of the catalogue gives, whatever its count says.
inline constexpr int kMaxDocListEntries = 100000;

class DocCatalog {
 public:
  // Reads the catalogue at path once, into an index that every list and lookup uses; false when
  // it cannot be read or is larger than kMaxDocCatalogBytes (the previous catalogue then stays).
  bool Open(const std::string& path);
  const std::string& Path() const { return path_; }

  std::vector<std::string> Categories();
  // A category's subcategories; empty when it holds documents directly.
  std::vector<std::string> Subcategories(const std::string& category);
  bool HasSection(const std::string& section);
  // "Doc_%d_Name" of the section, 1 to "Doc_Count".
  std::vector<std::string> Documents(const std::string& section);
  // The first document of that name in the section.
  std::optional<DocEntry> FindDocument(const std::string& section, const std::string& name);

 private:
  // A section's keys folded to lower case, each with its first value (as a read cuts it).
  using Section = std::unordered_map<std::string, std::string>;
  const Section* Find(const std::string& section) const;
  std::string Value(const Section& section, const std::string& key) const;
  std::vector<std::string> List(const std::string& section, const std::string& countKey, const char* format);
  int Count(const Section& section, const std::string& key) const;
  std::string path_;
  // By section name folded to lower case; the first section of a name, as reads take it.
  std::unordered_map<std::string, Section> sections_;
};

// A local file name from the catalogue is a plain name inside the Docs folder: no "/", "\",
// "..", control character or empty name.
bool IsSafeDocFileName(const std::string& name);

// Whether the text is a catalogue the dialog can use: section "LTHD Docs" with a decimal
// "Category_Count", and no zero byte.
bool IsValidDocCatalog(std::string_view text);

// The path on the server: a leading "ftp://" and server part removed, a plain path unchanged.
std::string FtpServerPath(const std::string& remote);

struct FtpEndpoint {
  std::string host;  // name or address of the documentation server
  int port = 21;
  std::chrono::milliseconds connectTimeout{10000};
  std::chrono::milliseconds acceptTimeout{10000};  // the server's data connection in active mode
  std::chrono::seconds transferTimeout{600};
  std::size_t maxBytes = 256u * 1024 * 1024;  // held in memory until complete
};

enum class FtpResult {
  kOk,
  kUnreachable,     // no connection or login: no message
  kTransferFailed,  // "Unable to download the file from the FTP site!"
  kRefused,         // the fetched file failed the caller's check; the old file stays
};

// Anonymous binary download of remote (address or path) into localPath: active data
// connections first, passive when the active one cannot be made. The file arrives in a
// temporary file beside localPath and replaces it only when complete and accepted by check
// (when given); otherwise localPath is left as it was. *detail says what failed.
FtpResult FtpDownload(const FtpEndpoint& server, const std::string& remote, const std::string& localPath,
                      bool (*check)(std::string_view content) = nullptr, std::string* detail = nullptr);

// The documentation server named in the settings file ("DocumentationServer": a host, a
// host:port or an ftp:// address); an empty host when none is named.
FtpEndpoint DocumentationServer(const std::string& settingsPath);

// The catalogue update: "/html/ini/LTHDDoc.ini" into docsFolder/LTHDDoc.ini, the previous one
// kept as LTHDDoc.bak. A failed or unusable download leaves LTHDDoc.ini as it was.
FtpResult DownloadDocCatalog(const FtpEndpoint& server, const std::string& docsFolder, std::string* detail = nullptr);

}  // namespace lh::console
