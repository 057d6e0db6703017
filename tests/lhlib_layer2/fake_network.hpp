// A fake TCP network for the unit tests of the TCP exports: connections reach the devices of
// a simulator (their TCP protocol) on the fake world's virtual clock, with the network's own
// faults (a connect that hangs, short sends, replies in small pieces, a peer that stops reading).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fake_driver.hpp"
#include "l2sim.hpp"
#include "lh_driver.hpp"
#include "lh_tcp_frames.hpp"

namespace lhtest {

class FakeNetwork : public lhlib::Network {
 public:
  // devices: l2devsim configuration text.
  FakeNetwork(FakeWorld& world, const std::string& devices);
  std::unique_ptr<lhlib::TcpConnection> Connect(const std::uint8_t* address, std::uint16_t port,
                                                std::uint32_t timeoutMs) override;
  devsim::l2::Simulator& sim() { return *sim_; }
  FakeWorld& world() { return world_; }

  bool connectHangs = false;          // a connect waits out its time-out and fails
  std::size_t maxSend = SIZE_MAX;     // bytes one send takes at most
  std::size_t maxReceive = SIZE_MAX;  // bytes one receive returns at most
  std::size_t peerWindow = 65536;     // bytes a silent peer's buffers take before sends block

  struct Message {
    std::uint64_t atMs = 0;
    int connection = 0;
    lhlib::TcpHeader header;
    std::string note;
  };
  struct Attempt {
    std::uint64_t atMs = 0;
    std::array<std::uint8_t, 4> address{};
    std::uint16_t port = 0;
    std::uint32_t timeoutMs = 0;
    bool connected = false;
  };
  std::vector<Message> messages;  // whole messages the devices took, in order
  std::vector<Attempt> connects;
  std::vector<std::uint32_t> sendTimeouts, receiveTimeouts;  // passed to each call
  int openConnections = 0;

  // Messages with this command.
  std::vector<Message> With(std::uint8_t command) const;

 private:
  FakeWorld& world_;
  std::unique_ptr<devsim::l2::Simulator> sim_;
};

}  // namespace lhtest
