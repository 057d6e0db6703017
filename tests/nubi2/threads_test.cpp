// Windows closed while data flows, built with ThreadSanitizer (label tsan): the workers end
// before the descriptor goes, keys and the window's takes race with the close, and nothing is
// left running. TCP over loopback inside the run's namespace; COM on a socat pty pair.
#include "nubi2_fixtures.hpp"
#include "recording_sink.hpp"

#include <gtest/gtest.h>

#include <dirent.h>
#include <functional>
#include <stdexcept>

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

// The far end of a socat pty pair, writing `block` over and over and reading what comes.
class PeerWriter {
 public:
  PeerWriter(const std::string& hint, std::string block) : dir_(MakeTempDir(hint)), pair_(dir_) {
    pair_.HoldA();
    fd_ = open(pair_.B().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) throw std::runtime_error("peer end");
    writer_ = std::thread([this, block = std::move(block)] {
      char sink[4096];
      while (!stop_) {
        [[maybe_unused]] ssize_t n = write(fd_, block.data(), block.size());
        while (read(fd_, sink, sizeof sink) > 0) {
        }
        std::this_thread::sleep_for(1ms);
      }
    });
  }
  ~PeerWriter() {
    stop_ = true;
    writer_.join();
    close(fd_);
    std::filesystem::remove_all(dir_);
  }
  const std::string& Port() const { return pair_.A(); }

 private:
  std::string dir_;
  SocatPair pair_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread writer_;
};

TEST(PortIoThreads, CloseComWindowWhileThePeerWrites) {
  PeerWriter peer("threads", std::string(4096, 'w'));
  int before = ThreadCount();
  CloseWhileDataFlows(peer.Port(), true);
  EXPECT_EQ(ThreadCount(), before);
}

TEST(PortIoThreads, SettingsChangeWhileEveryEventIsWatched) {
  std::string block(512, 'w');
  block[100] = '\0';
  PeerWriter peer("threads-settings", block);
  // The port window's dialogs, applied while the monitor ticks and the workers read and write.
  CloseWhileDataFlows(peer.Port(), true, [](PortIo& io, int i) {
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
