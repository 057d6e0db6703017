// What both Nubi2 benchmarks send: text lines in 64 KiB blocks, from a sender on a thread.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace nubi2::bench {

// Feeds a receiver from memory over loopback: Sender repeats the text of Block until its byte
// count is sent, and Median sums up the rounds. Block packs whole 56-byte lines, so it holds 1170
// of them, 65520 bytes, and ends on a line end.
std::string Block() {
  std::string line = "The quick brown fox jumps over the lazy dog 0123456789\r\n";
  std::string b;
  while (b.size() + line.size() <= 64 * 1024) b += line;
  return b;
}

uint64_t FileSize(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

// A sender on its own thread: accepts one connection and writes `bytes`, then closes.
class Sender {
 public:
  explicit Sender(uint64_t bytes) : bytes_(bytes) {
    listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(listen_, 1);
    socklen_t len = sizeof a;
    // The address was bound with port 0, so the kernel picked a free port; this reads it back for
    // Port().
    getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      int c = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      std::string block = Block();
      uint64_t left = bytes_;
      while (left > 0) {
        std::size_t n = std::min<uint64_t>(left, block.size());
        ssize_t w = send(c, block.data(), n, MSG_NOSIGNAL);
        if (w <= 0) break;
        left -= static_cast<uint64_t>(w);
      }
      close(c);
    });
  }
  ~Sender() {
    // Waits for the thread, which needs a client to have connected, before closing the socket it
    // accepts on.
    thread_.join();
    close(listen_);
  }
  int Port() const { return port_; }

 private:
  uint64_t bytes_;
  int listen_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// Sorts its own copy, which must not be empty; of four values it returns the third.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace nubi2::bench
