#include "core/net/cert_pin_store.hpp"

#include "core/base/console_helpers.hpp"
#include "ini/private_folder.hpp"

#include "core/base/unique_fd.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace lh {
namespace {

bool IsHex64(const std::string& s) {
  if (s.size() != 64) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Host texts come from device replies: only these characters reach a file name.
std::string SafeName(const std::string& device) {
  std::string out;
  for (char c : device.substr(0, 200)) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
    out += ok ? c : '_';
  }
  if (out.empty() || out[0] == '.') out.insert(out.begin(), '_');
  return out;
}

int g_checkIndex = -1;
std::once_flag g_indexOnce;

int CheckIndex() {
  std::call_once(g_indexOnce, [] { g_checkIndex = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr); });
  return g_checkIndex;
}

// Bits of security a key needs at an OpenSSL security level.
int RequiredSecurityBits(int level) {
  static const int bits[] = {0, 80, 112, 128, 192, 256};
  return bits[std::clamp(level, 0, 5)];
}

std::string KeyDescription(EVP_PKEY* key) {
  if (key == nullptr) return "no key";
  return std::string(EVP_PKEY_get0_type_name(key) ? EVP_PKEY_get0_type_name(key) : "unknown") + " key of " +
         std::to_string(EVP_PKEY_get_bits(key)) + " bits";
}

int VerifyByPin(int preverifyOk, X509_STORE_CTX* storeCtx) {
  SSL* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(storeCtx, SSL_get_ex_data_X509_STORE_CTX_idx()));
  PinCheck* check = ssl ? static_cast<PinCheck*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), CheckIndex())) : nullptr;
  if (check == nullptr) return 0;
  // Devices sign their own certificates: the chain above the device's certificate is not ours to judge.
  if (X509_STORE_CTX_get_error_depth(storeCtx) > 0) {
    X509_STORE_CTX_set_error(storeCtx, X509_V_OK);
    return 1;
  }
  if (!check->decided) {
    check->decided = true;
    X509* cert = X509_STORE_CTX_get_current_cert(storeCtx);
    KeyPinEvent event{check->device, check->port, check->service, KeyFingerprint(cert)};
    // Too weak a key proves nothing whatever the pin says; it is neither trusted nor stored.
    EVP_PKEY* key = cert ? X509_get0_pubkey(cert) : nullptr;
    const int needed = RequiredSecurityBits(std::max(SSL_get_security_level(ssl), check->allowWeakKeys ? 0 : 2));
    const int error = X509_STORE_CTX_get_error(storeCtx);
    const bool weak = key == nullptr || EVP_PKEY_get_security_bits(key) < needed ||
                      error == X509_V_ERR_EE_KEY_TOO_SMALL || error == X509_V_ERR_CA_MD_TOO_WEAK;
    const bool old = key == nullptr || EVP_PKEY_get_security_bits(key) < RequiredSecurityBits(2);
    if (weak) {
      check->message = WeakKeyMessage(event, KeyDescription(key), false);
      if (check->sink) check->sink->KeyRefused(event, check->message);
      return 0;
    }
    if (old && check->sink) check->sink->WeakKeyAllowed(event, WeakKeyMessage(event, KeyDescription(key), true));
    CertPinStore::Verdict verdict = CertPinStore::Verdict::Error;
    std::string problem;
    if (check->store != nullptr && !event.fingerprint.empty()) {
      verdict = check->store->Check(event.device, event.port, event.fingerprint, &problem);
    }
    switch (verdict) {
      case CertPinStore::Verdict::FirstUse:
        check->accepted = true;
        if (check->sink) check->sink->KeyPinned(event);
        break;
      case CertPinStore::Verdict::Match: check->accepted = true; break;
      case CertPinStore::Verdict::Mismatch:
        check->message = KeyChangedMessage(event);
        if (check->sink) check->sink->KeyRefused(event, check->message);
        break;
      case CertPinStore::Verdict::Error:
        check->message = "The certificate key of device " + event.device + " could not be checked or stored" +
                         (problem.empty() ? "." : ":\n" + problem + ".");
        if (check->sink) check->sink->KeyRefused(event, check->message);
        break;
    }
  }
  if (!check->accepted) return 0;
  X509_STORE_CTX_set_error(storeCtx, X509_V_OK);
  return 1;
}

// Our refusal of a device's request for a second handshake: the connection usually breaks
// next, and the user learns why instead of seeing a device that merely went away.
void NoteRefusedRenegotiation(const SSL* ssl, int where, int alert) {
  // SSL_CB_WRITE_ALERT holds SSL_CB_ALERT too: a read alert must not pass for ours.
  if ((where & SSL_CB_WRITE_ALERT) != SSL_CB_WRITE_ALERT || (alert & 0xFF) != SSL_AD_NO_RENEGOTIATION) return;
  auto* check = static_cast<PinCheck*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), CheckIndex()));
  if (check == nullptr || !check->message.empty()) return;
  const KeyPinEvent event{check->device, check->port, check->service, KeyFingerprint(SSL_get0_peer_certificate(ssl))};
  check->message = RenegotiationRefusedMessage(event);
  if (check->sink) check->sink->KeyRefused(event, check->message);
}

}  // namespace

std::string RenegotiationRefusedMessage(const KeyPinEvent& event) {
  return "The device " + event.device + " (port " + std::to_string(event.port) + ", " + event.service +
         ") asked to renegotiate TLS on an open connection, which could bring in another certificate key "
         "unchecked. The console refused it.";
}

std::string WeakKeyMessage(const KeyPinEvent& event, const std::string& key, bool allowed) {
  const std::string head = "The device " + event.device + " (port " + std::to_string(event.port) + ", " +
                           event.service + ") presented a " + key;
  if (allowed) {
    return head +
           ", too weak for today's TLS. It is reached only because its setting allows older TLS; give the "
           "device a stronger key.";
  }
  return head +
         ", too weak to be trusted. The connection was refused. Give the device a stronger key, or allow "
         "older TLS in its settings to reach it as it is.";
}

std::string PasswordWithheldMessage(const KeyPinEvent& event, const std::string& problem) {
  return "The device " + event.device + " (port " + std::to_string(event.port) +
         ") asks for a password over plain HTTP.\nThe stored certificate keys cannot be read: " + problem +
         ".\nWhether the device was reached over HTTPS before is not known, so no password is sent in the "
         "clear.\nMake that folder the user's own and closed to others, then try again.";
}

std::string KeyChangedMessage(const KeyPinEvent& event) {
  return "The device " + event.device + " (port " + std::to_string(event.port) + ", " + event.service +
         ") presented a certificate key that differs from the one trusted when it was first reached. "
         "The connection was refused. If the device was replaced or was given a new key, remove its "
         "stored key to trust the new one.";
}

CertPinStore::CertPinStore(std::string folder) : folder_(std::move(folder)) {
  while (folder_.size() > 1 && folder_.back() == '/') folder_.pop_back();
}

std::string CertPinStore::FileName(const std::string& device, uint16_t port) {
  return SafeName(device) + "_" + std::to_string(port) + ".key";
}

std::string CertPinStore::PathFor(const std::string& device, uint16_t port) const {
  return folder_ + "/" + FileName(device, port);
}

namespace {

// Whether an account other than the user (uid) holds gid as its primary group. Such accounts
// are not listed among the group's members. An account database that cannot be read through
// counts as holding one.
bool OthersHoldAsPrimaryGroup(gid_t gid, uid_t uid) {
  // The walk over the accounts is one per process.
  static std::mutex walk;
  const std::lock_guard<std::mutex> lock(walk);
  std::vector<char> buffer(16384);
  struct passwd pw {};
  struct passwd* account = nullptr;
  bool found = false;
  setpwent();
  for (;;) {
    const int rc = getpwent_r(&pw, buffer.data(), buffer.size(), &account);
    if (rc == ERANGE && buffer.size() < (1u << 24)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc == ENOENT) break;
    if (rc != 0 || account == nullptr || (account->pw_gid == gid && account->pw_uid != uid)) {
      found = true;
      break;
    }
  }
  endpwent();
  return found;
}

// Whether gid is the user's own group: the user's primary group, with no one else in it, as a
// listed member or by holding it as their primary group (a user private group, which a umask
// of 002 leaves group-writable folders in).
bool OwnPrivateGroup(gid_t gid) {
  std::vector<char> buffer(16384);
  struct passwd pw {};
  struct passwd* user = nullptr;
  if (getpwuid_r(geteuid(), &pw, buffer.data(), buffer.size(), &user) != 0 || user == nullptr || user->pw_gid != gid ||
      user->pw_name == nullptr)
    return false;
  const std::string name = user->pw_name;
  struct group gr {};
  struct group* found = nullptr;
  int rc;
  while ((rc = getgrgid_r(gid, &gr, buffer.data(), buffer.size(), &found)) == ERANGE && buffer.size() < (1u << 24))
    buffer.resize(buffer.size() * 2);
  if (rc != 0 || found == nullptr) return false;
  for (char** member = found->gr_mem; member != nullptr && *member != nullptr; ++member)
    if (name != *member) return false;
  return !OthersHoldAsPrimaryGroup(gid, geteuid());
}

// Why the folder fd stands for cannot be trusted with keys; "" when it can. Nobody but the user
// and root may change what the folders on the way hold: whoever may rename an entry of one can
// put a folder of their own in the place of the keys. A sticky folder others may write (/tmp)
// lets nobody else move an entry of ours. The key folder itself is the user's alone.
std::string FolderProblem(int fd, const std::string& path, bool keyFolder) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) return path + " is not a folder";
  const bool ours = st.st_uid == geteuid();
  if (keyFolder) {
    if (!ours) return path + " belongs to another user";
    return (st.st_mode & 077) != 0 ? path + " is open to other users" : std::string();
  }
  if (!ours && st.st_uid != 0) return path + " belongs to another user";
  const bool othersWrite = (st.st_mode & S_IWOTH) != 0 || ((st.st_mode & S_IWGRP) != 0 && !OwnPrivateGroup(st.st_gid));
  if (othersWrite && (st.st_mode & S_ISVTX) == 0) return path + " may be written by other users";
  return {};
}

std::string OpenError(const std::string& path, int err) {
  return err == ELOOP || err == ENOTDIR ? path + " is a link or not a folder"
                                        : "cannot open " + path + ": " + std::strerror(err);
}

}  // namespace

UniqueFd CertPinStore::OpenFolder(std::string* problem) {
  const auto refuse = [problem](std::string why) {
    if (problem) *problem = std::move(why);
    return UniqueFd();
  };
  if (folder_.empty()) return refuse("the console has no folder for certificate keys");
  if (folder_[0] != '/') return refuse(folder_ + " is not an absolute path");
  // The walk starts at the home folder when the keys lie inside it (reached as the account
  // says, links and all), else at "/"; every step below is opened from the one above without
  // following a link and checked, and the keys are reached through the last descriptor only.
  std::string home = ini::UserHomeFolder();
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  const bool inHome = home.size() > 1 && folder_.compare(0, home.size() + 1, home + "/") == 0;
  std::string path = inHome ? home : "/";
  // The folders on the way need only be searched (O_PATH); the key folder is read.
  UniqueFd at(open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!at) return refuse(OpenError(path, errno));
  if (std::string why = FolderProblem(at.Get(), path, false); !why.empty()) return refuse(why);
  if (!inHome) path.clear();
  const std::string rest = folder_.substr(inHome ? home.size() + 1 : 1);
  bool walked = false;
  for (size_t pos = 0; pos < rest.size();) {
    size_t end = rest.find('/', pos);
    if (end == std::string::npos) end = rest.size();
    const std::string name = rest.substr(pos, end - pos);
    pos = end + 1;
    if (name.empty()) continue;
    path += "/" + name;
    if (name == "." || name == "..") return refuse(path + " is not a plain folder path");
    const bool last = pos >= rest.size();
    const int flags = (last ? O_RDONLY : O_PATH) | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    UniqueFd next(openat(at.Get(), name.c_str(), flags));
    // Made (0700) only until this run has met a key: a folder gone while keys were known is
    // not made afresh, or the next key would pass as a first.
    if (!next && errno == ENOENT && !hadPins_ && (mkdirat(at.Get(), name.c_str(), 0700) == 0 || errno == EEXIST))
      next.Reset(openat(at.Get(), name.c_str(), flags));
    if (!next) return refuse(OpenError(path, errno));
    if (std::string why = FolderProblem(next.Get(), path, last); !why.empty()) return refuse(why);
    at = std::move(next);
    walked = true;
  }
  if (!walked) return refuse(folder_ + " is not a folder of its own");
  return at;
}

namespace {

std::string ReadPin(int folderFd, const std::string& name) {
  const UniqueFd fd(openat(folderFd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  struct stat st {};
  if (!fd || fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  char buf[128];
  const ssize_t n = read(fd.Get(), buf, sizeof buf);
  if (n <= 0) return {};
  std::string text(buf, static_cast<size_t>(n));
  const std::string prefix = "sha256 ";
  if (text.rfind(prefix, 0) != 0) return {};
  std::string hex = text.substr(prefix.size(), 64);
  return IsHex64(hex) ? hex : std::string{};
}

// A temporary file of our own in the folder; "" when none could be made.
std::string MakeTemporary(int folderFd, UniqueFd& out) {
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 16; ++attempt) {
    unsigned char random[8];
    if (RAND_bytes(random, sizeof random) != 1) return {};
    std::string name = ".pin-" + std::to_string(getpid()) + "-" + std::to_string(counter++) + "-";
    for (unsigned char b : random) name += "0123456789abcdef"[b & 15];
    out.Reset(openat(folderFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (out) return name;
    if (errno != EEXIST) return {};
  }
  return {};
}

}  // namespace

std::string CertPinStore::Stored(const std::string& device, uint16_t port, std::string* problem) {
  std::lock_guard<std::mutex> lock(mutex_);
  const UniqueFd folder = OpenFolder(problem);
  if (!folder) return {};
  const std::string name = FileName(device, port);
  std::string pin = ReadPin(folder.Get(), name);
  struct stat st {};
  if (!pin.empty())
    hadPins_ = true;
  else if (problem && fstatat(folder.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
    *problem = folder_ + "/" + name + " is damaged";  // a key was kept, so the device was pinned
  return pin;
}

CertPinStore::Verdict CertPinStore::Check(const std::string& device, uint16_t port, const std::string& fingerprint,
                                          std::string* problem) {
  if (!IsHex64(fingerprint)) return Verdict::Error;
  std::lock_guard<std::mutex> lock(mutex_);
  const UniqueFd folder = OpenFolder(problem);
  if (!folder) return Verdict::Error;
  const std::string name = FileName(device, port);
  const auto compare = [&](const std::string& stored) {
    if (stored.empty()) return Verdict::Error;  // unreadable or damaged: trust nothing
    hadPins_ = true;
    return stored == fingerprint ? Verdict::Match : Verdict::Mismatch;
  };
  struct stat st {};
  if (fstatat(folder.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return compare(ReadPin(folder.Get(), name));
  // Written whole to a temporary file, then linked into place: another console that pins the
  // same device at the same moment either wins or is compared against the winner.
  UniqueFd tmpFd;
  const std::string tmp = MakeTemporary(folder.Get(), tmpFd);
  if (tmp.empty()) return Verdict::Error;
  const std::string line = "sha256 " + fingerprint + "\n";
  const bool written =
      write(tmpFd.Get(), line.data(), line.size()) == static_cast<ssize_t>(line.size()) && fsync(tmpFd.Get()) == 0;
  tmpFd.Reset();
  Verdict verdict = Verdict::Error;
  if (written) {
    if (linkat(folder.Get(), tmp.c_str(), folder.Get(), name.c_str(), 0) == 0) {
      verdict = Verdict::FirstUse;
      hadPins_ = true;
      fsync(folder.Get());
    } else if (errno == EEXIST) {
      verdict = compare(ReadPin(folder.Get(), name));
    }
  }
  unlinkat(folder.Get(), tmp.c_str(), 0);
  return verdict;
}

bool CertPinStore::Forget(const std::string& device, uint16_t port) {
  std::lock_guard<std::mutex> lock(mutex_);
  const UniqueFd folder = OpenFolder(nullptr);
  return folder && unlinkat(folder.Get(), FileName(device, port).c_str(), 0) == 0;
}

std::string DefaultCertPinFolder(std::string* error) {
  const std::string data = console::PrivateDataFolder(error);
  if (data.empty()) return {};
  const std::string folder = data + "/certificate-keys";
  if (!ini::EnsurePrivateFolder(folder, error)) return {};
  return folder;
}

std::string KeyFingerprint(X509* cert) {
  if (cert == nullptr) return {};
  unsigned char* der = nullptr;
  const int len = i2d_PUBKEY(X509_get0_pubkey(cert), &der);
  if (len <= 0 || der == nullptr) return {};
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int mdLen = 0;
  const bool ok = EVP_Digest(der, static_cast<size_t>(len), md, &mdLen, EVP_sha256(), nullptr) == 1;
  OPENSSL_free(der);
  if (!ok) return {};
  static const char* digits = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < mdLen; ++i) {
    hex += digits[md[i] >> 4];
    hex += digits[md[i] & 15];
  }
  return hex;
}

void InstallPinCheck(SSL_CTX* ctx, PinCheck* check) {
  SSL_CTX_set_ex_data(ctx, CheckIndex(), check);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, VerifyByPin);
  // The key is judged once per connection: a second handshake could bring another one.
  SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION);
  SSL_CTX_set_info_callback(ctx, NoteRefusedRenegotiation);
}

bool ApplyTlsFloor(SSL_CTX* ctx, bool allowLegacyTls) {
  if (!allowLegacyTls) {
    if (SSL_CTX_get_security_level(ctx) < 2) SSL_CTX_set_security_level(ctx, 2);
    return SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) == 1;
  }
  SSL_CTX_set_security_level(ctx, 0);
  return SSL_CTX_set_min_proto_version(ctx, TLS1_VERSION) == 1 &&
         SSL_CTX_set_cipher_list(ctx, "DEFAULT:@SECLEVEL=0") == 1;
}

}  // namespace lh
