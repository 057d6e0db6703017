// The simulated device's parsing of what reaches it: the input as a layer-2 frame (boot
// writes and gotos among them), then as a TCP stream cut into pieces whose size its first
// byte chooses.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "l2sim.hpp"

using namespace devsim::l2;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const SimConfig config = *ParseConfig(
      "[simulator]\nreset_offline_ms = 0\n[device]\nmac = 00:C0:4E:25:00:07\n"
      "stored = 10.0.1.7/255.255.0.0/10.0.0.1\nboot_timeout = 0\nfault = info 2 split 3\n",
      nullptr);
  Simulator sim(config);
  std::vector<Outgoing> out;
  std::vector<Dropped> dropped;
  std::string note;
  sim.Receive({data, size}, 1000, out, dropped, note);

  const int session = sim.TcpAccept({10, 0, 1, 7}, 2000, note);
  const std::size_t piece = size ? data[0] % 64 + 1 : 1;
  std::vector<TcpOutput> tcp;
  std::vector<TcpSeen> seen;
  for (std::size_t at = 0; at < size; at += piece)
    sim.TcpReceive(session, {data + at, std::min(piece, size - at)}, 2000, tcp, seen);
  sim.TcpClosed(session);
  sim.TakeSwitchedImages();
  return 0;
}
