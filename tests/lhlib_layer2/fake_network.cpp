/*
 * Simulates TCP connections to the simulated devices on the virtual clock of FakeWorld. Connect
 * logs the attempt and, if a device accepts, returns a connection tied to a simulator session.
 * Send feeds bytes to that session and stores its timed outputs; Receive moves the clock forward
 * to the next output or to the time-out. The connections update logs and counters in the
 * FakeNetwork they refer to, so it must outlive them.
 */
#include "fake_network.hpp"

#include <algorithm>
#include <cstring>
#include <deque>
#include <stdexcept>

namespace lhtest {
namespace {

using lhlib::NetResult;

class FakeConnection : public lhlib::TcpConnection {
 public:
  // Whether the peer is silent is asked once, here, and holds for the whole connection.
  FakeConnection(FakeNetwork& net, int session, int id)
      : net_(net), session_(session), id_(id), silent_(net.sim().TcpSilent(session)) {
    ++net_.openConnections;
  }
  ~FakeConnection() override {
    net_.sim().TcpClosed(session_);
    --net_.openConnections;
  }

  NetResult Send(std::span<const std::uint8_t> data, std::uint32_t timeoutMs, std::size_t* sent) override {
    net_.sendTimeouts.push_back(timeoutMs);
    *sent = 0;
    // Set only once Receive has got past the closing output, so sends before that still reach the
    // simulator.
    if (peerClosed_) return NetResult::Failed;
    FakeWorld& w = net_.world();
    std::size_t n = std::min(data.size(), net_.maxSend);
    if (silent_) {
      // Nobody reads: the buffers fill, then a send waits out its time-out.
      n = std::min(n, net_.peerWindow - std::min(net_.peerWindow, buffered_));
      if (n == 0) {
        w.Advance(timeoutMs);
        return NetResult::TimedOut;
      }
      buffered_ += n;
      *sent = n;
      return NetResult::Ok;
    }
    std::vector<devsim::l2::TcpOutput> out;
    std::vector<devsim::l2::TcpSeen> seen;
    net_.sim().TcpReceive(session_, data.first(n), w.NowMs(), out, seen);
    for (const auto& m : seen) net_.messages.push_back({w.NowMs(), id_, m.header, m.note});
    for (auto& o : out) due_.push_back(std::move(o));
    // Stable, so outputs of equal time keep their order. taken_ belongs to the front output, so a
    // partly read one has to stay first.
    std::stable_sort(due_.begin(), due_.end(), [](const auto& a, const auto& b) { return a.atMs < b.atMs; });
    *sent = n;
    return NetResult::Ok;
  }

  NetResult Receive(std::span<std::uint8_t> buffer, std::uint32_t timeoutMs, std::size_t* got) override {
    net_.receiveTimeouts.push_back(timeoutMs);
    *got = 0;
    FakeWorld& w = net_.world();
    if (due_.empty()) {
      if (peerClosed_) return NetResult::Closed;
      w.Advance(timeoutMs);
      return NetResult::TimedOut;
    }
    devsim::l2::TcpOutput& front = due_.front();
    // The output stays stored for a later call. At 1000 with a time-out of 50, an output due at
    // 1080 gives TimedOut at 1050; a second such call waits 30 more and returns it.
    if (front.atMs > w.NowMs() + timeoutMs) {
      w.Advance(timeoutMs);
      return NetResult::TimedOut;
    }
    if (front.atMs > w.NowMs()) w.Advance(front.atMs - w.NowMs());
    if (taken_ < front.data.size()) {
      const std::size_t n = std::min({front.data.size() - taken_, buffer.size(), net_.maxReceive});
      std::memcpy(buffer.data(), front.data.data() + taken_, n);
      taken_ += n;
      *got = n;
      // If this output also closes, the call still returns Ok with its last bytes, and Closed
      // comes from a later call.
      if (taken_ == front.data.size()) Pop();
      return NetResult::Ok;
    }
    // Reached for an output without data. Unless it closes the connection, the next output is
    // tried, and the nested call logs its time-out again.
    Pop();
    return peerClosed_ ? NetResult::Closed : Receive(buffer, timeoutMs, got);
  }

 private:
  void Pop() {
    if (due_.front().close) peerClosed_ = true;
    due_.pop_front();
    taken_ = 0;
  }

  FakeNetwork& net_;
  int session_;
  int id_;
  bool silent_;
  bool peerClosed_ = false;
  std::size_t buffered_ = 0;
  std::deque<devsim::l2::TcpOutput> due_;
  std::size_t taken_ = 0;  // of the front output's data
};

}  // namespace

FakeNetwork::FakeNetwork(FakeWorld& world, const std::string& devices) : world_(world) {
  std::string error;
  auto config = devsim::l2::ParseConfig(devices, &error);
  if (!config) throw std::runtime_error("device config: " + error);
  sim_ = std::make_unique<devsim::l2::Simulator>(std::move(*config));
}

std::unique_ptr<lhlib::TcpConnection> FakeNetwork::Connect(const std::uint8_t* address, std::uint16_t port,
                                                           std::uint32_t timeoutMs) {
  Attempt a;
  a.atMs = world_.NowMs();
  std::memcpy(a.address.data(), address, 4);
  a.port = port;
  a.timeoutMs = timeoutMs;
  // Logged before the outcome is known, so hung and refused attempts show up with connected unset.
  connects.push_back(a);
  if (connectHangs) {
    world_.Advance(timeoutMs);
    return nullptr;
  }
  // A device that is restarting, or no device, refuses the connection.
  const auto listening = sim_->TcpAddresses(world_.NowMs());
  // A refusal takes no virtual time, unlike a hang, which uses up the whole time-out.
  if (port != lhlib::kDeviceTcpPort || std::find(listening.begin(), listening.end(), a.address) == listening.end())
    return nullptr;
  std::string note;
  const int session = sim_->TcpAccept(a.address, world_.NowMs(), note);
  if (session < 0) return nullptr;
  connects.back().connected = true;
  // The id is the attempt's number counted from 1, refused ones included: after one refusal the
  // next connection has id 2 and its entry is connects[1].
  return std::make_unique<FakeConnection>(*this, session, static_cast<int>(connects.size()));
}

std::vector<FakeNetwork::Message> FakeNetwork::With(std::uint8_t command) const {
  std::vector<Message> out;
  for (const Message& m : messages)
    if (m.header.command == command) out.push_back(m);
  return out;
}

}  // namespace lhtest
