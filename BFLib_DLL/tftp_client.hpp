// TFTP client (RFC 1350, octet mode) that moves configuration files and firmware images to
// and from a switch, one step per call, one block in flight.
#pragma once

#include <netinet/in.h>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

constexpr int kTftpPacketSize = 1024;
constexpr int kTftpBlockSize = 512;
constexpr int kTftpMaxFileName = 512;
constexpr std::uint16_t kTftpPort = 69;
constexpr const char* kTftpBackupFile = "/usr/etc/config/Quagga.conf";

// A length of -1 marks a packet whose content did not fit; such a packet is never sent.
struct TftpPacket {
  std::uint8_t data[kTftpPacketSize];
  int length = 0;

  void Clear() { length = 0; }
  bool AddWord(std::uint16_t value);
  bool AddText(const char* text);
  bool AddZero();
  bool AddBytes(const std::uint8_t* bytes, int count);
};

// What a received packet means to a step; every read is bounded by the packet's length.
enum class TftpAckReading { kMatch, kEarlier, kError, kOther };
// For an error packet errorText gets "#code:message" (or "No ACK found." when that would not
// fit); control characters of the message are shown as '?'. errorText holds kTftpPacketSize.
TftpAckReading ReadTftpAck(const TftpPacket& packet, std::uint16_t block, char* errorText);
enum class TftpDataReading { kNotData, kTooLong, kExpected, kRepeated, kAhead };
TftpDataReading ReadTftpData(const TftpPacket& packet, std::uint16_t expected);

// Waits and resends; the defaults are the protocol's own values, tests scale them down.
struct TftpTimings {
  std::chrono::milliseconds wait{5000};  // one wait for a packet
  int blockSends = 4;                    // sends of one data block before giving up
  int readResends = 2;                   // resends of the last packet while reading
  // A whole read, however the server paces its blocks: a peer that drips data or repeats a
  // block must not hold the caller for ever.
  std::chrono::milliseconds readLimit{60000};
};

class CTFTPClient {
 public:
  enum State { kIdle = 1, kReading = 2, kWriting = 3 };
  enum Step { kFailed = 1, kContinue = 2, kFinished = 3 };

  explicit CTFTPClient(const TftpTimings& timings = TftpTimings());
  virtual ~CTFTPClient();
  CTFTPClient(const CTFTPClient&) = delete;
  CTFTPClient& operator=(const CTFTPClient&) = delete;

  // Reads the switch's configuration file into localPath. The file is written beside
  // localPath under another name and takes its place only once the transfer is complete.
  // A file above maxBytes fails the read ("File too large.") before the excess is written.
  int StartRead(const char* server, const char* localPath, std::uint64_t maxBytes);
  int StartWrite(const char* server, const char* localPath, const char* remoteName);
  int SendBlock();
  int ReceiveBlock();

  int GetState() const { return state_; }
  const char* GetErrorText() const { return errorText_; }

 private:
  int Start(const char* server, const char* localPath, bool reading);
  bool OpenSocket(const char* server);
  bool SendPacket(const TftpPacket& packet);
  // Waits until `deadline` for a datagram from the server; false with the error text set.
  bool ReceivePacket(std::chrono::steady_clock::time_point deadline);
  // 1 the acknowledgement of `block` came, 0 no acknowledgement (error text set), -1 the
  // server sent an error packet (error text set).
  int WaitForAck(std::uint16_t block);
  bool FinishRead();
  void CloseAll();
  void SetError(const char* text);
  friend int RunTftpTransfer(CTFTPClient& client);

  TftpTimings timings_;
  // Reading: the cap on the file, what was written, the end of the whole read and of the
  // wait for the expected block with the resends spent on it. A repeated block is answered
  // but moves none of these.
  std::uint64_t maxBytes_ = 0;
  std::uint64_t written_ = 0;
  std::chrono::steady_clock::time_point readEnd_{};
  std::chrono::steady_clock::time_point blockEnd_{};
  int resendsSpent_ = 0;
  char errorText_[kTftpPacketSize] = {};
  FILE* file_ = nullptr;
  std::string localPath_;  // reading: where the finished file goes
  std::string tempPath_;   // reading: the file being written
  int block_ = 1;
  int state_ = kIdle;
  TftpPacket lastPacket_;
  TftpPacket received_;
  int socket_ = -1;
  sockaddr_in server_{};
  bool serverPortFixed_ = false;
  std::chrono::microseconds receiveTimeoutSet_{0};
};

// Runs a started transfer to its end the way the switch library does: the step of the
// current state until one returns anything but 2. Returns that step's result; "Not started."
// and 1 when the client is idle.
int RunTftpTransfer(CTFTPClient& client);
