/*
 * Moves one file to or from a TFTP server in 512-byte blocks, each acknowledged before the next. A
 * start call drops what an earlier transfer left, opens the socket and the local file and sends
 * the request; after that SendBlock or ReceiveBlock deals with one block per call, and
 * RunTftpTransfer repeats the step that fits the state until it fails or finishes. The steps share
 * the block counter and the server's address, whose port is learned from the first answer. A read
 * fills a temporary file that is renamed over the target at the end.
 */
#include "tftp_client.hpp"

#include "lh_byte_order.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>
#include <utility>

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint16_t kOpRead = 1;
constexpr std::uint16_t kOpWrite = 2;
constexpr std::uint16_t kOpData = 3;
constexpr std::uint16_t kOpAck = 4;
constexpr std::uint16_t kOpError = 5;

std::uint16_t Word(const TftpPacket& p, int offset) { return lh::GetBe16(p.data + offset); }

std::uint16_t Opcode(const TftpPacket& p) { return p.length >= 2 ? Word(p, 0) : 0; }

// How far `block` lies behind `expected` on the 16-bit wire (0 when equal, above 0x8000
// when it is ahead), so numbering goes on past 65535.
std::uint16_t Behind(std::uint16_t expected, std::uint16_t block) {
  // The operands are widened to int, so the cast is what brings the difference back to 16 bits:
  // expected 0 after a wrap and block 65535 give -65535, which becomes 1, one block behind.
  // Expected 5 and block 6 give -1, which becomes 65535, ahead.
  return static_cast<std::uint16_t>(expected - block);
}

// The packet becomes opcode, name, zero, "octet", zero. The longest allowed name makes 2 + 512 + 1
// + 5 + 1 = 521 bytes, well inside the packet. A null or longer name returns false with the packet
// left empty.
bool BuildRequest(TftpPacket& p, std::uint16_t opcode, const char* name) {
  p.Clear();
  if (name == nullptr || std::strlen(name) > kTftpMaxFileName) return false;
  return p.AddWord(opcode) && p.AddText(name) && p.AddZero() && p.AddText("octet") && p.AddZero();
}

// A file beside `path` that nobody else has, created as fopen("wb") would create it.
FILE* CreateSibling(const std::string& path, std::string& created) {
  const std::filesystem::path target(path);
  // The new file must share the target's folder, since rename cannot move a file across file
  // systems; a bare name such as conf.txt has no parent and gets the current folder.
  const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  std::random_device seed;
  std::mt19937_64 gen(seed());
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, ".%016llx", static_cast<unsigned long long>(gen()));
    const std::string candidate = (folder / ("." + target.filename().string() + suffix + ".part")).string();
    const int fd = open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return nullptr;
    }
    struct stat old {};
    // The rename at the end replaces the old file, so its permission bits are carried over here or
    // they would be lost.
    if (stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode)) fchmod(fd, old.st_mode & 07777);
    FILE* f = fdopen(fd, "wb");
    if (f == nullptr) {
      close(fd);
      unlink(candidate.c_str());
      return nullptr;
    }
    created = candidate;
    return f;
  }
  return nullptr;
}

}  // namespace

bool TftpPacket::AddWord(std::uint16_t value) {
  std::uint8_t bytes[2];
  lh::PutBe16(bytes, value);
  return AddBytes(bytes, 2);
}

bool TftpPacket::AddText(const char* text) {
  return AddBytes(reinterpret_cast<const std::uint8_t*>(text), static_cast<int>(std::strlen(text)));
}

bool TftpPacket::AddZero() {
  const std::uint8_t zero = 0;
  return AddBytes(&zero, 1);
}

// Once an add does not fit, length is -1 and every later add fails too until Clear, so a chain of
// adds needs only its last result or the length checked. Testing count against the room left,
// instead of adding first, keeps the sum from overflowing.
bool TftpPacket::AddBytes(const std::uint8_t* bytes, int count) {
  if (length < 0 || count < 0 || count > kTftpPacketSize - length) {
    length = -1;
    return false;
  }
  if (count > 0) std::memcpy(data + length, bytes, static_cast<std::size_t>(count));
  length += count;
  return true;
}

TftpAckReading ReadTftpAck(const TftpPacket& p, std::uint16_t block, char* errorText) {
  if (p.length == 4 && Opcode(p) == kOpAck) {
    const std::uint16_t behind = Behind(block, Word(p, 2));
    if (behind == 0) return TftpAckReading::kMatch;
    if (behind < 0x8000) return TftpAckReading::kEarlier;
    return TftpAckReading::kOther;
  }
  if (p.length < 4 || p.length > kTftpPacketSize || Opcode(p) != kOpError) return TftpAckReading::kOther;
  int len = 0;
  while (4 + len < p.length && p.data[4 + len] != 0) ++len;
  // At most 1013 message bytes pass, so the 1014-byte buffer keeps its closing zero; with a prefix
  // of up to seven characters, such as #65535: before the message, the text still fits in 1024.
  if (len + 10 < kTftpPacketSize) {
    char message[kTftpPacketSize - 10] = {};
    for (int i = 0; i < len; ++i) {
      const unsigned char c = p.data[4 + i];
      message[i] = (c < 0x20 || c == 0x7F) ? '?' : static_cast<char>(c);
    }
    std::snprintf(errorText, kTftpPacketSize, "#%i:%s", static_cast<int>(Word(p, 2)), message);
  } else {
    std::snprintf(errorText, kTftpPacketSize, "%s", "No ACK found.");
  }
  return TftpAckReading::kError;
}

TftpDataReading ReadTftpData(const TftpPacket& p, std::uint16_t expected) {
  if (p.length < 4 || p.length > kTftpPacketSize || Opcode(p) != kOpData) return TftpDataReading::kNotData;
  if (p.length - 4 > kTftpBlockSize) return TftpDataReading::kTooLong;
  const std::uint16_t behind = Behind(expected, Word(p, 2));
  if (behind == 0) return TftpDataReading::kExpected;
  return behind < 0x8000 ? TftpDataReading::kRepeated : TftpDataReading::kAhead;
}

// ---------------------------------------------------------------------------------------

CTFTPClient::CTFTPClient(const TftpTimings& timings) : timings_(timings) {}

CTFTPClient::~CTFTPClient() { CloseAll(); }

void CTFTPClient::SetError(const char* text) { std::snprintf(errorText_, sizeof errorText_, "%s", text); }

// Serves the destructor and each new start. After a completed read tempPath_ is already empty, so
// the finished file is not deleted here.
void CTFTPClient::CloseAll() {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
  // An unfinished read leaves the earlier file as it was.
  if (!tempPath_.empty()) unlink(tempPath_.c_str());
  tempPath_.clear();
  localPath_.clear();
  if (socket_ >= 0) close(socket_);
  socket_ = -1;
  state_ = kIdle;
}

bool CTFTPClient::OpenSocket(const char* server) {
  server_ = sockaddr_in{};
  server_.sin_family = AF_INET;
  server_.sin_port = htons(kTftpPort);
  serverPortFixed_ = false;
  // A text that does not parse must not turn into the broadcast address.
  if (server == nullptr || inet_pton(AF_INET, server, &server_.sin_addr) != 1) {
    SetError("Invalid server address.");
    return false;
  }
  socket_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  // A new socket carries no receive time-out, so the remembered value goes back to zero; one kept
  // from the former socket could make ReceivePacket skip the call that sets it.
  receiveTimeoutSet_ = std::chrono::microseconds(0);
  if (socket_ < 0) {
    SetError("Could not create socket.");
    return false;
  }
  return true;
}

int CTFTPClient::Start(const char* server, const char* localPath, bool reading) {
  CloseAll();
  if (!OpenSocket(server)) return kFailed;
  if (localPath != nullptr) {
    if (reading) {
      file_ = CreateSibling(localPath, tempPath_);
      localPath_ = localPath;
    } else {
      file_ = std::fopen(localPath, "rb");
    }
  }
  if (file_ == nullptr) {
    SetError("Can't open file.");
    return kFailed;
  }
  // Large images go block by block: a bigger buffer keeps file calls out of most steps.
  setvbuf(file_, nullptr, _IOFBF, 1 << 16);
  return kContinue;
}

int CTFTPClient::StartRead(const char* server, const char* localPath, std::uint64_t maxBytes) {
  if (Start(server, localPath, true) != kContinue) return kFailed;
  // Kept in lastPacket_ because nothing waits for an answer here: data block 1 is the answer to a
  // read request, and ReceiveBlock sends this packet again if it does not come.
  if (!BuildRequest(lastPacket_, kOpRead, kTftpBackupFile)) {
    SetError("Can't create write req.");
    return kFailed;
  }
  if (!SendPacket(lastPacket_)) return kFailed;
  maxBytes_ = maxBytes;
  written_ = 0;
  const auto now = Clock::now();
  readEnd_ = now + timings_.readLimit;
  blockEnd_ = now + timings_.wait;
  resendsSpent_ = 0;
  block_ = 1;
  state_ = kReading;
  return kContinue;
}

int CTFTPClient::StartWrite(const char* server, const char* localPath, const char* remoteName) {
  if (Start(server, localPath, false) != kContinue) return kFailed;
  TftpPacket request;
  if (!BuildRequest(request, kOpWrite, remoteName)) {
    SetError("Can't create read req.");
    return kFailed;
  }
  // The server grants a write by acknowledging block 0. The request is sent once with one wait,
  // and the state changes only after the grant, so a refused start leaves the client idle.
  if (!SendPacket(request) || WaitForAck(0) != 1) return kFailed;
  block_ = 1;
  state_ = kWriting;
  return kContinue;
}

bool CTFTPClient::SendPacket(const TftpPacket& packet) {
  if (socket_ < 0) {
    SetError("Not connected.");
    return false;
  }
  if (packet.length < 0) {
    SetError("Invalid packet.");
    return false;
  }
  if (packet.length == 0) return true;
  const ssize_t sent = sendto(socket_, packet.data, static_cast<std::size_t>(packet.length), MSG_NOSIGNAL,
                              reinterpret_cast<const sockaddr*>(&server_), sizeof server_);
  return sent == packet.length;
}

bool CTFTPClient::ReceivePacket(Clock::time_point deadline) {
  using std::chrono::microseconds;
  constexpr microseconds kSlack(10000);
  for (;;) {
    // Rounding up matters because a zero SO_RCVTIMEO means no time-out at all: 0.3 microseconds
    // left becomes 1, not 0.
    const auto left = std::chrono::ceil<microseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      SetError("Read wait timeout.");
      return false;
    }
    // The socket's own time-out bounds the blocking receive. It is set again only when it is
    // off by more than the slack (after stray datagrams), so a transfer in step costs one
    // call per packet.
    if (receiveTimeoutSet_ > left + kSlack || receiveTimeoutSet_ + kSlack < left) {
      timeval tv{static_cast<time_t>(left.count() / 1000000), static_cast<suseconds_t>(left.count() % 1000000)};
      if (setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) {
        SetError("Select error.");
        return false;
      }
      receiveTimeoutSet_ = left;
    }
    sockaddr_in from{};
    socklen_t fromLen = sizeof from;
    const ssize_t n =
        recvfrom(socket_, received_.data, sizeof received_.data, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;  // the time check ends it
      SetError("recv error.");
      return false;
    }
    // Only the server may name the transfer port, and after that only that port counts.
    if (from.sin_addr.s_addr != server_.sin_addr.s_addr) continue;
    if (!serverPortFixed_) {
      server_.sin_port = from.sin_port;
      serverPortFixed_ = true;
    } else if (from.sin_port != server_.sin_port) {
      continue;
    }
    if (n == 0) {
      SetError("Connection Closed.");
      return false;
    }
    received_.length = static_cast<int>(n);
    return true;
  }
}

int CTFTPClient::WaitForAck(std::uint16_t block) {
  // Set once for the whole wait, so repeated earlier acknowledgements cannot prolong it.
  const auto deadline = Clock::now() + timings_.wait;
  for (;;) {
    if (!ReceivePacket(deadline)) return 0;
    switch (ReadTftpAck(received_, block, errorText_)) {
      case TftpAckReading::kMatch: return 1;
      case TftpAckReading::kEarlier:
        // A repeated acknowledgement of an earlier block: resending on it would double every
        // packet from here on (RFC 1123 4.2.3.1), so only a time-out resends.
        continue;
      case TftpAckReading::kError: return -1;
      case TftpAckReading::kOther: SetError("No ACK found."); return 0;
    }
  }
}

int CTFTPClient::SendBlock() {
  if (socket_ < 0) {
    SetError("Not connected.");
    return kFailed;
  }
  if (file_ == nullptr) {
    SetError("File not opened.");
    return kFailed;
  }
  const std::uint16_t wireBlock = static_cast<std::uint16_t>(block_ & 0xFFFF);
  TftpPacket packet;
  packet.AddWord(kOpData);
  packet.AddWord(wireBlock);
  std::size_t count = 0;
  if (!std::feof(file_)) {
    count = std::fread(packet.data + packet.length, 1, kTftpBlockSize, file_);
    if (std::ferror(file_)) {
      SetError("File read error");
      return kFailed;
    }
  }
  packet.length += static_cast<int>(count);
  // A short block tells the server that the file has ended. A file of 1024 bytes therefore goes as
  // 512, 512 and 0 bytes, and an empty file as one block of 0.
  const bool last = count < static_cast<std::size_t>(kTftpBlockSize);

  bool acknowledged = false;
  for (int send = 0; send < timings_.blockSends && !acknowledged; ++send) {
    if (!SendPacket(packet)) return kFailed;
    const int ack = WaitForAck(wireBlock);
    if (ack < 0) return kFailed;  // the server ended the transfer; its text stays
    acknowledged = ack == 1;
  }
  if (!acknowledged) {
    SetError("No answer.");
    return kFailed;
  }
  ++block_;
  if (!last) return kContinue;
  std::fclose(file_);
  file_ = nullptr;
  state_ = kIdle;
  return kFinished;
}

int CTFTPClient::ReceiveBlock() {
  if (socket_ < 0) {
    SetError("Not connected.");
    return kFailed;
  }
  if (file_ == nullptr) {
    SetError("File not opened.");
    return kFailed;
  }
  // The wait for the expected block goes on across steps that only met a repeated block.
  while (!ReceivePacket(std::min(blockEnd_, readEnd_))) {
    if (Clock::now() >= readEnd_) {
      SetError("Read took too long.");
      return kFailed;
    }
    // resendsSpent_ counts since the last expected block: with two resends allowed there are three
    // waits of 5 s, so silence fails the read after about 15 s, or earlier at readEnd_.
    if (resendsSpent_ == timings_.readResends) {
      SetError("Can't get packet.");
      return kFailed;
    }
    if (!SendPacket(lastPacket_)) return kFailed;
    ++resendsSpent_;
    blockEnd_ = Clock::now() + timings_.wait;
  }
  const TftpPacket& p = received_;
  const std::uint16_t wireBlock = p.length >= 4 ? Word(p, 2) : 0;
  bool last = false;
  switch (ReadTftpData(p, static_cast<std::uint16_t>(block_ & 0xFFFF))) {
    case TftpDataReading::kNotData: SetError("Can't get data."); return kFailed;
    case TftpDataReading::kTooLong: SetError("Can't copy data."); return kFailed;
    case TftpDataReading::kAhead: SetError("Wrong packet number"); return kFailed;
    case TftpDataReading::kRepeated: break;
    case TftpDataReading::kExpected: {
      const std::size_t payload = static_cast<std::size_t>(p.length - 4);
      // written_ never exceeds maxBytes_, so the difference cannot wrap below zero, whereas a sum
      // could overflow with a huge limit. With a limit of 1000 and 512 written, 488 bytes pass and
      // 489 fail.
      if (payload > maxBytes_ - written_) {
        SetError("File too large.");
        return kFailed;
      }
      if (std::fwrite(p.data + 4, 1, payload, file_) != payload) {
        SetError("fwrite error");
        return kFailed;
      }
      if (std::ferror(file_)) {
        SetError("File write error");
        return kFailed;
      }
      written_ += payload;
      ++block_;
      last = payload < static_cast<std::size_t>(kTftpBlockSize);
      blockEnd_ = Clock::now() + timings_.wait;
      resendsSpent_ = 0;
      break;
    }
  }
  // A repeated block is acknowledged again (the server missed our acknowledgement) but not
  // written a second time.
  lastPacket_.Clear();
  lastPacket_.AddWord(kOpAck);
  // The number comes from the packet received, not from block_, which has already moved on for a
  // new block and would be too high for a repeated one.
  lastPacket_.AddWord(wireBlock);
  if (!SendPacket(lastPacket_)) return kFailed;
  if (!last) return kContinue;
  if (!FinishRead()) {
    SetError("File write error");
    return kFailed;
  }
  state_ = kIdle;
  return kFinished;
}

bool CTFTPClient::FinishRead() {
  FILE* f = std::exchange(file_, nullptr);
  // The data must be on disk before the rename, or a crash could leave the target name on an
  // incomplete file.
  bool ok = std::fflush(f) == 0 && fsync(fileno(f)) == 0;
  // fclose stands left of ok so that it runs even when the flush failed; a late write error it
  // reports also stops the rename.
  ok = std::fclose(f) == 0 && ok;
  ok = ok && std::rename(tempPath_.c_str(), localPath_.c_str()) == 0;
  if (!ok) unlink(tempPath_.c_str());
  tempPath_.clear();
  return ok;
}

int RunTftpTransfer(CTFTPClient& client) {
  for (;;) {
    int step;
    // A step that finishes sets the state back to idle, so a second run without a new start ends
    // with the "Not started." text.
    if (client.state_ == CTFTPClient::kWriting) {
      step = client.SendBlock();
    } else if (client.state_ == CTFTPClient::kReading) {
      step = client.ReceiveBlock();
    } else {
      client.SetError("Not started.");
      return CTFTPClient::kFailed;
    }
    if (step != CTFTPClient::kContinue) return step;
  }
}
