// TLS client for the reboot and information commands of device servers in secure
// configuration mode (TCP 4606). Each command is one connection: handshake, one 8-byte
// record, for the query one reply, shutdown.
#pragma once

#include "core/net/cert_pin_store.hpp"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

namespace lh {

constexpr size_t kSecureInfoReplySize = 532;

// Command records, as sent inside the TLS stream.
constexpr std::array<uint8_t, 8> kSecureRebootRecord{0x0D, 0x01, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00};
constexpr std::array<uint8_t, 8> kSecureInfoRecord{0x05, 0x01, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00};

struct SecureChannelSettings {
  uint16_t port = 4606;
  // The client certificate comes only from this PEM file (certificate, and its key unless
  // clientKeyFile names another file), and only when its subject contains the text below.
  std::string clientCertificateFile;
  std::string clientKeyFile;
  std::string clientCertificateSubject = "LTHD";
  std::chrono::milliseconds connectTimeout{5000};
  std::chrono::milliseconds ioTimeout{10000};  // handshake, send and reply together
  // After a reboot record: how long to listen for the device refusing us (TLS 1.3 tells late).
  std::chrono::milliseconds rebootConfirmTimeout{1000};
};

// How a command ended, so a caller can tell a refusal, a changed key, a network failure and a
// time-out apart.
enum class SecureOutcome {
  kDone,            // the reboot record was delivered, or the reply came
  kNotSent,         // the host is not dotted IPv4 text, no reply buffer, or no TLS state to be had
  kNetworkFailure,  // no connection, or the device hung up without an answer
  kTimedOut,        // connecting, or handshake, send and reply, took longer than the settings allow
  kRefused,         // TLS refused: the device did not take our certificate, or no version in common
  kKeyMismatch,     // the device's key is not the pinned one (or cannot be checked): nothing was sent
};

struct SecureResult {
  SecureOutcome outcome = SecureOutcome::kNotSent;
  std::string refusal;  // why the key check refused the device ("" when it did not)
};

// Per device, from the device's settings.
struct SecureDeviceOptions {
  bool allowLegacyTls = false;  // TLS 1.0 and 1.1 for devices that speak nothing newer
};

class CSecureChannel {
 public:
  CSecureChannel() = default;
  CSecureChannel(const CSecureChannel&) = delete;
  CSecureChannel& operator=(const CSecureChannel&) = delete;

  void Configure(const SecureChannelSettings& settings);
  SecureChannelSettings Settings();
  void SetPinStore(CertPinStore* store);
  void SetNoticeSink(TlsNoticeSink* sink);

  // The reboot record to the device. host: dotted IPv4 text.
  SecureResult Reboot(const std::string& host, const SecureDeviceOptions& options = {});
  // The information query: reply is zero-filled, then takes the first TLS record's data up to
  // size bytes (the rest of that record and later records are dropped); it stays zero unless
  // the outcome is kDone.
  SecureResult QueryInfo(const std::string& host, uint8_t* reply, size_t size, const SecureDeviceOptions& options = {});
  // The same as 1 (done) or 0 (anything else).
  int SendSecureReboot(const std::string& host, const SecureDeviceOptions& options = {});
  int QuerySecureInfo(const std::string& host, uint8_t* reply, size_t size, const SecureDeviceOptions& options = {});

  // Why the last command was refused by the key check ("" when it was not).
  std::string LastRefusal();

 private:
  SecureResult RunCommand(const std::string& host, const std::array<uint8_t, 8>& record, uint8_t* reply, size_t size,
                          const SecureDeviceOptions& options);

  std::mutex mutex_;
  SecureChannelSettings settings_;
  CertPinStore* pinStore_ = nullptr;
  TlsNoticeSink* noticeSink_ = nullptr;
  std::string lastRefusal_;
};

// The process-wide channel.
extern CSecureChannel SecureChannel;

}  // namespace lh
