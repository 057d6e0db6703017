// Trust on first use for the devices' own TLS certificates: the key a device presents the
// first time it is reached is stored, and a later key that differs is refused.
#pragma once

#include "core/base/unique_fd.hpp"

#include <cstdint>
#include <mutex>
#include <string>

typedef struct ssl_ctx_st SSL_CTX;
typedef struct x509_st X509;

namespace lh {

// What became of a device's certificate key.
struct KeyPinEvent {
  std::string device;  // the host the console reached (dotted IP text as a rule)
  uint16_t port = 0;
  std::string service;      // "HTTPS" or "secure channel"
  std::string fingerprint;  // SHA-256 of the key, hex
};

// Where the console tells the user (message box, event log) about keys; tests record.
class TlsNoticeSink {
 public:
  virtual ~TlsNoticeSink() = default;
  virtual void KeyPinned(const KeyPinEvent& event) {}
  virtual void KeyRefused(const KeyPinEvent& event, const std::string& message) = 0;
  // A key too weak for the strict TLS settings, let through by the device's older-TLS setting.
  virtual void WeakKeyAllowed(const KeyPinEvent& event, const std::string& message) {}
  // A device whose key is pinned was to be reached over plain HTTP (its last reply said it is
  // not secured): it stays on HTTPS.
  virtual void PlainHttpRefused(const KeyPinEvent& event) {}
  // A device reached over plain HTTP asked for a password while the stored keys could not be
  // read, so whether it was ever reached over HTTPS is unknown: no password was sent.
  virtual void PlainPasswordWithheld(const KeyPinEvent& event, const std::string& message) {}
};

// The text shown when a device's key has changed.
std::string KeyChangedMessage(const KeyPinEvent& event);
// The text shown when a device asked for a second TLS handshake on a connection and was refused.
std::string RenegotiationRefusedMessage(const KeyPinEvent& event);
// The text shown when a device's key is too weak (key: its kind and size), refused or, under
// the device's older-TLS setting, allowed.
std::string WeakKeyMessage(const KeyPinEvent& event, const std::string& key, bool allowed);
// The text shown when a password is not sent over plain HTTP because the stored keys cannot be
// read (problem: why, naming the folder).
std::string PasswordWithheldMessage(const KeyPinEvent& event, const std::string& problem);

// One file per device and port in a private folder of the user's data folder. Before every
// look-up the folder is reached from the home folder (or "/" for a folder outside it) one step
// at a time, each step opened from the one above without following a link and checked: the
// key folder the user's own and closed to others, every folder on the way the user's or root's
// and written by nobody else. The key files are reached through that descriptor only. Once a
// key was read or stored, a folder that vanished is not made again.
class CertPinStore {
 public:
  enum class Verdict { FirstUse, Match, Mismatch, Error };

  explicit CertPinStore(std::string folder);
  const std::string& Folder() const { return folder_; }

  // Compares fingerprint (64 hex digits) with the stored one; stores it when none is. problem,
  // when given, gets why the folder cannot be used (naming the folder at fault).
  Verdict Check(const std::string& device, uint16_t port, const std::string& fingerprint,
                std::string* problem = nullptr);
  // The stored fingerprint, or "" when none; "" with *problem set when the folder cannot be used
  // or the device's key file cannot be read.
  std::string Stored(const std::string& device, uint16_t port, std::string* problem = nullptr);
  // Drops the stored key (the user trusts a replaced device); true when one was removed.
  bool Forget(const std::string& device, uint16_t port);

  std::string PathFor(const std::string& device, uint16_t port) const;

 private:
  static std::string FileName(const std::string& device, uint16_t port);
  // The checked folder; none, with *problem, when it cannot be used.
  UniqueFd OpenFolder(std::string* problem);
  std::string folder_;
  std::mutex mutex_;
  bool hadPins_ = false;  // a key was read or stored by this store
};

// "certificate-keys" in the user's private data folder (console::PrivateDataFolder), created
// 0700 and checked like it; empty, with *error, when there is none. A store on an empty or
// unusable folder trusts no key.
std::string DefaultCertPinFolder(std::string* error = nullptr);

// SHA-256 over the certificate's public key (SubjectPublicKeyInfo), hex; "" on failure.
std::string KeyFingerprint(X509* cert);

// Per-connection state of the key check, reached from OpenSSL's verify callback.
struct PinCheck {
  CertPinStore* store = nullptr;
  TlsNoticeSink* sink = nullptr;
  std::string device;
  uint16_t port = 0;
  std::string service;
  // The device's older-TLS setting: keys below the security level pass too.
  bool allowWeakKeys = false;
  // Results of the handshake.
  bool decided = false;
  bool accepted = false;
  std::string message;  // why it was refused
};

// Makes ctx verify the peer by pin alone: issuer, name and dates of the device's own
// certificate do not matter, its key does. Without a store every key is refused. The device
// may not renegotiate: a refused attempt is named in check->message and told to the sink.
// check must outlive every handshake on ctx.
void InstallPinCheck(SSL_CTX* ctx, PinCheck* check);

// TLS 1.2 or newer at security level 2 or above (keys of 112 bits of security), or down to
// TLS 1.0 (security level 0) where a device needs it.
bool ApplyTlsFloor(SSL_CTX* ctx, bool allowLegacyTls);

}  // namespace lh
