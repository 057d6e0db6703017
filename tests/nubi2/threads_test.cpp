// Windows closed while data flows, built with ThreadSanitizer (label tsan): the workers end
// before the descriptor goes, keys and the window's takes race with the close, and nothing is
// left running. TCP over loopback inside the run's namespace; COM on a socat pty pair.
#include "nubi2_fixtures.hpp"
#include "recording_sink.hpp"

#include <gtest/gtest.h>

#include <dirent.h>

namespace nubi2::test {
namespace {

using namespace std::chrono_literals;

int ThreadCount() {
  int n = 0;
  DIR* d = opendir("/proc/self/task");
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') ++n;
  closedir(d);
  return n;
}

// Runs a window on `title` for a few rounds: open, receive (and send), a consumer taking what
// arrives, a typist, then close in the middle of it all.
void CloseWhileDataFlows(const std::string& title, bool send) {
  for (int round = 0; round < 8; ++round) {
    RecordingSink sink;
    PortIoOptions options;
    options.displayCapacity = 16 * 1024;
    options.tcpPatternPeriod = 5ms;
    PortIo io(title, sink, options);
    ASSERT_EQ(io.Open(), PortIo::OpenResult::Opened) << title;
    io.SetLogToFile(false);
    io.StartReceiving();
    if (send) io.StartSending();
    std::atomic<bool> done{false};
    std::thread consumer([&] {
      std::vector<std::string> chunks;
      while (!done) {
        io.TakeShown(chunks);
        std::this_thread::sleep_for(1ms);
      }
    });
    std::thread typist([&] {
      while (!done) {
        io.SendByte('k');
        std::this_thread::sleep_for(1ms);
      }
    });
    ASSERT_TRUE(WaitFor([&] { return io.BytesReceived() > 0; })) << title;
    std::this_thread::sleep_for(std::chrono::milliseconds(5 * round));
    io.Close();
    EXPECT_FALSE(io.IsOpen());
    EXPECT_FALSE(io.SendByte('x'));
    done = true;
    consumer.join();
    typist.join();
  }
}

TEST(PortIoThreads, CloseTcpWindowWhileAPeerFloods) {
  TcpPeer peer("127.0.0.1", TcpPeer::Mode::Flood);
  int before = ThreadCount();
  CloseWhileDataFlows(peer.Title(), true);
  EXPECT_EQ(ThreadCount(), before);
}

TEST(PortIoThreads, CloseComWindowWhileThePeerWrites) {
  std::string dir = MakeTempDir("threads");
  SocatPair pair(dir);
  pair.HoldA();
  int peerFd = open(pair.B().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(peerFd, 0);
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    std::string block(4096, 'w');
    char sink[4096];
    while (!stop) {
      [[maybe_unused]] ssize_t n = write(peerFd, block.data(), block.size());
      while (read(peerFd, sink, sizeof sink) > 0) {
      }
      std::this_thread::sleep_for(1ms);
    }
  });
  int before = ThreadCount();
  CloseWhileDataFlows(pair.A(), true);
  EXPECT_EQ(ThreadCount(), before);
  stop = true;
  writer.join();
  close(peerFd);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace nubi2::test
