// Helpers of the TFTP tests: sockets made inside a namespace, a thread that runs inside
// one, packets written out byte by byte, and files.
#pragma once

#include "netns.hpp"
#include "tftp_client.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <utility>

namespace tftptest {

using namespace std::chrono_literals;

// Gives the tests both ends of a TFTP exchange. On the scripted side a test binds a Udp socket,
// receives a Datagram, checks it with Opcode and Block, and answers its sender through Reply with
// bytes from Data, Ack or Error. On the client side Read and Write each run one whole transfer
// with a fresh client and return an Outcome; passed to StartIn, they work inside a namespace. The
// file helpers set up and compare content, and CounterPackets reads nftables counters.
struct Datagram {
  std::string bytes;
  std::string fromAddress;
  std::uint16_t fromPort = 0;
};

// A UDP socket created inside a namespace and bound there.
class Udp {
 public:
  // A socket belongs to the namespace its thread is in when it is made, so the guard is needed
  // only here; Send and Receive can run in another thread. Port 0 lets the system pick a free
  // port, which getsockname then reads back.
  Udp(const lh::test::NetNs& ns, const char* address, std::uint16_t port) {
    lh::test::NsGuard in(ns);
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, address, &a.sin_addr);
    const int on = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << address << ":" << port;
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~Udp() { close(fd_); }
  Udp(const Udp&) = delete;
  Udp& operator=(const Udp&) = delete;

  std::uint16_t Port() const { return port_; }

  void Send(const std::string& to, std::uint16_t port, const std::string& bytes) const {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, to.c_str(), &a.sin_addr);
    ASSERT_EQ(sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a),
              static_cast<ssize_t>(bytes.size()));
  }
  void Reply(const Datagram& to, const std::string& bytes) const { Send(to.fromAddress, to.fromPort, bytes); }

  // Empty on a timeout or a failed call. A datagram without payload is still returned, with empty
  // bytes.
  std::optional<Datagram> Receive(std::chrono::milliseconds timeout = 3000ms) const {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return std::nullopt;
    char buf[2048];
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const ssize_t n = recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n < 0) return std::nullopt;
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
    return Datagram{std::string(buf, static_cast<std::size_t>(n)), text, ntohs(from.sin_port)};
  }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

using lh::test::StartIn;

// The braces build a string of exactly two chars, zero bytes included: Word(3) is 0, 3.
inline std::string Word(std::uint16_t v) { return std::string{static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)}; }
inline std::string Data(std::uint16_t block, const std::string& payload) { return Word(3) + Word(block) + payload; }
inline std::string Ack(std::uint16_t block) { return Word(4) + Word(block); }
// The terminator is added as a counted string, since appending a literal that begins with a zero
// byte adds nothing.
inline std::string Error(std::uint16_t code, const std::string& message) {
  return Word(5) + Word(code) + message + std::string(1, '\0');
}
inline std::string Request(std::uint16_t opcode, const std::string& name) {
  return Word(opcode) + name + std::string(1, '\0') + "octet" + std::string(1, '\0');
}
// The unsigned casts stop bytes from 0x80 up turning negative. -1 stands for a datagram too short
// to hold the field, a value no 16-bit word can have.
inline int Opcode(const Datagram& d) {
  return d.bytes.size() >= 2 ? (static_cast<unsigned char>(d.bytes[0]) << 8) | static_cast<unsigned char>(d.bytes[1])
                             : -1;
}
inline int Block(const Datagram& d) {
  return d.bytes.size() >= 4 ? (static_cast<unsigned char>(d.bytes[2]) << 8) | static_cast<unsigned char>(d.bytes[3])
                             : -1;
}

// The same seed gives the same bytes on every run, so a failure can be repeated.
inline std::string RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(size, '\0');
  for (auto& c : s) c = static_cast<char>(gen() & 0xFF);
  return s;
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  // The temporary stream closes at the end of this statement, so the content can be read back at
  // once.
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened reads as an empty string, just like an empty file.
inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Names in a folder, to see that a failed or finished read leaves no stray file behind.
inline std::vector<std::string> Listing(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

struct Outcome {
  int start = 0;
  int result = 0;
  std::string error;
};

// Above every file these tests serve, unless a test names its own cap.
constexpr std::uint64_t kAnyTestFile = 64u << 20;

// A whole transfer as the switch library drives it.
inline Outcome Read(const TftpTimings& t, const char* server, const std::string& local,
                    std::uint64_t maxBytes = kAnyTestFile) {
  CTFTPClient c(t);
  Outcome o;
  o.start = c.StartRead(server, local.c_str(), maxBytes);
  // A start that does not return kContinue ends the transfer there, and result repeats its code.
  o.result = o.start == CTFTPClient::kContinue ? RunTftpTransfer(c) : o.start;
  o.error = c.GetErrorText();
  return o;
}

inline Outcome Write(const TftpTimings& t, const char* server, const std::string& local, const char* remote) {
  CTFTPClient c(t);
  Outcome o;
  o.start = c.StartWrite(server, local.c_str(), remote);
  o.result = o.start == CTFTPClient::kContinue ? RunTftpTransfer(c) : o.start;
  o.error = c.GetErrorText();
  return o;
}

// Packets counted by the named nftables rule's counter ("counter packets N").
inline int CounterPackets(const lh::test::NetNs& ns, const std::string& table) {
  const std::string out = ns.RunChecked({"nft", "list", "table", "inet", table});
  const auto pos = out.find("counter packets ");
  // 16 is the length of the text searched for. atoi stops after the digits, so "counter packets 3
  // bytes 96" gives 3; -1 means that no counter was found.
  return pos == std::string::npos ? -1 : std::atoi(out.c_str() + pos + 16);
}

}  // namespace tftptest
