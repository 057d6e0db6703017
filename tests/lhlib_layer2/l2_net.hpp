// A host namespace with lhdrvd on one or two adapters (veth ends lan0, lan1), each leading
// to a segment namespace where l2devsim stands in for the devices. Used by the end-to-end
// tests and the discovery benchmark.
#pragma once

#include <memory>
#include <string>

#include "l2sim.hpp"
#include "lh_library.hpp"
#include "lh_system.hpp"
#include "sim_helpers.hpp"

namespace lh::test {

inline const lhlib::Mac kLan0Mac = {0x02, 0x00, 0x00, 0x00, 0x0A, 0x01};
inline const lhlib::Mac kLan1Mac = {0x02, 0x00, 0x00, 0x00, 0x0B, 0x01};

class L2Net {
 public:
  explicit L2Net(int adapters = 2);
  ~L2Net();

  // lhdrvd in the host namespace on a private socket, which LHDRV_SOCKET then names.
  void StartService();
  // l2devsim on the segment behind lan<segment>; its log is Log(name).
  void Sim(int segment, const std::string& name, const std::string& config, const std::vector<std::string>& extra = {});
  std::string Log(const std::string& name) { return SimLogPath(topo, name); }

  // A library over the real service and clock, with the given waits.
  std::unique_ptr<lhlib::Library> MakeLibrary(lhlib::Timings timings);
  // The index of lan<segment> in the library's adapter table, or -1.
  static int AdapterIndex(const lhlib::Library& lib, int segment);

  Topology topo;
  NetNs* host = nullptr;
  std::vector<NetNs*> segments;
  std::string dir, sock, pidFile;

 private:
  std::unique_ptr<lhlib::Host> host_ = lhlib::MakeSystemHost();
  std::unique_ptr<lhlib::Driver> driver_ = lhlib::MakeSystemDriver();
};

}  // namespace lh::test
