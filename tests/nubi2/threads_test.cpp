// Windows closed while data flows, built with ThreadSanitizer (label tsan): the workers end
// before the descriptor goes, keys and the window's takes race with the close, and nothing is
// left running. TCP over loopback inside the run's namespace; COM on a socat pty pair.
#include "nubi2_fixtures.hpp"
#include "recording_sink.hpp"

#include <gtest/gtest.h>

#include <dirent.h>
#include <functional>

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
// arrives, a typist, the window's own changes (`tweak`, over and over, stopped just before the
// close, which the window also runs), then close in the middle of it all.
void CloseWhileDataFlows(const std::string& title, bool send, std::function<void(PortIo&, int)> tweak = {}) {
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
    // The window's changes run on its own thread, as Close does: they end before it.
    std::atomic<bool> tweaking{true};
    std::thread settings([&] {
      for (int i = 0; tweak && tweaking; ++i) {
        tweak(io, i);
        std::this_thread::sleep_for(2ms);
      }
    });
    ASSERT_TRUE(WaitFor([&] { return io.BytesReceived() > 0; })) << title;
    std::this_thread::sleep_for(std::chrono::milliseconds(5 * round));
    tweaking = false;
    settings.join();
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

TEST(PortIoThreads, SettingsChangeWhileEveryEventIsWatched) {
  std::string dir = MakeTempDir("threads-settings");
  SocatPair pair(dir);
  pair.HoldA();
  int peerFd = open(pair.B().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(peerFd, 0);
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    std::string block(512, 'w');
    block[100] = '\0';
    char sink[4096];
    while (!stop) {
      [[maybe_unused]] ssize_t n = write(peerFd, block.data(), block.size());
      while (read(peerFd, sink, sizeof sink) > 0) {
      }
      std::this_thread::sleep_for(1ms);
    }
  });
  // The port window's dialogs, applied while the monitor ticks and the workers read and write.
  CloseWhileDataFlows(pair.A(), true, [](PortIo& io, int i) {
    SerialPort& port = io.Engine();
    port.SetEventMask(i % 2 ? kLineEventMask | kTickedEvents : kLineEventMask);
    port.SetTimeouts(i % 3 ? CommTimeouts{20, 0, 30, 0, 50} : CommTimeouts{});
    Dcb dcb = DefaultDcb();
    dcb.fNull = i % 2;
    dcb.fAbortOnError = i % 4 == 1;
    dcb.fParity = i % 3 == 0;
    dcb.Parity = EVENPARITY;
    dcb.EvtChar = 'w';
    port.SetDcb(dcb);
    port.Purge(i % 5 ? PURGE_RXABORT : PURGE_TXABORT);
    port.CheckErrors();
  });
  stop = true;
  writer.join();
  close(peerFd);
  std::filesystem::remove_all(dir);
}

TEST(PortIoThreads, CloseRacesTheConnectionBeingMade) {
  TcpPeer peer("127.0.0.1", TcpPeer::Mode::Echo);
  int before = ThreadCount();
  for (int round = 0; round < 40; ++round) {
    RecordingSink sink;
    PortIo io(peer.Title(), sink);
    auto r = io.BeginOpen();
    ASSERT_TRUE(r == PortIo::OpenResult::Connecting || r == PortIo::OpenResult::Opened);
    std::this_thread::sleep_for(std::chrono::microseconds(50 * round));
    io.Close();
    EXPECT_FALSE(io.IsOpen());
    EXPECT_FALSE(io.IsConnecting());
    EXPECT_EQ(sink.Pane(Pane::State), STATE_NOT_READY);
  }
  EXPECT_EQ(ThreadCount(), before);
}

}  // namespace
}  // namespace nubi2::test
