/*
 * Builds a small network of namespaces in which the library can be tried against a running
 * service. The constructor lays out the host, its segments and the socket paths, and puts those
 * paths in the environment; StartService and Sim then add the processes. The service must be up
 * before a library from MakeLibrary can reach an adapter. The environment belongs to the whole
 * process, so two of these objects at once would overwrite each other's paths.
 */
#include "l2_net.hpp"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "lhdrv_client.h"

namespace lh::test {

// At most two adapters: macs holds one address for each lan end. The sim ends are given no address
// here.
L2Net::L2Net(int adapters) {
  host = &topo.AddNs("host");
  const lhlib::Mac macs[2] = {kLan0Mac, kLan1Mac};
  for (int i = 0; i < adapters; ++i) {
    NetNs& seg = topo.AddNs("seg" + std::to_string(i));
    topo.AddVeth(*host, {"lan" + std::to_string(i), devsim::l2::FormatMac(macs[i]), ""}, seg,
                 {"sim" + std::to_string(i), "", ""});
    segments.push_back(&seg);
  }
  dir = topo.TempDir();
  sock = dir + "/lhdrv.sock";
  pidFile = dir + "/lhdrvd.pid";
  setenv(LHDRV_SOCKET_ENV, sock.c_str(), 1);
  setenv("LHDRV_PIDFILE", pidFile.c_str(), 1);
  setenv("LHDRV_GROUP", "root", 1);  // for a service that lhdrvctl starts
}

L2Net::~L2Net() {
  unsetenv(LHDRV_SOCKET_ENV);
  unsetenv("LHDRV_PIDFILE");
  unsetenv("LHDRV_GROUP");
}

void L2Net::StartService() {
  topo.Keep(host->Spawn({BinDir() + "/lhdrvd", "--socket", sock, "--group", "root"}, dir + "/lhdrvd.log"));
  // A spawned process is not yet a listening one, so the socket is opened and closed until that
  // works. After ten seconds the service's log goes into the exception.
  const bool up = WaitFor(
      [&] {
        LhDrvHandle h = LHDRV_INVALID_HANDLE;
        if (LhDrvOpen(sock.c_str(), &h) != LHDRV_STATUS_SUCCESS) return false;
        LhDrvClose(h);
        return true;
      },
      std::chrono::seconds(10));
  if (!up) {
    std::ifstream log(dir + "/lhdrvd.log");
    throw std::runtime_error("lhdrvd did not come up: " +
                             std::string(std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>()));
  }
}

void L2Net::Sim(int segment, const std::string& name, const std::string& config,
                const std::vector<std::string>& extra) {
  StartSim(topo, *segments.at(static_cast<std::size_t>(segment)), "sim" + std::to_string(segment), name, config, extra);
}

std::unique_ptr<lhlib::Library> L2Net::MakeLibrary(lhlib::Timings timings) {
  return std::make_unique<lhlib::Library>(*driver_, *host_, timings);
}

// The name is built from one digit, so segment must be 0 to 9. The search ends at the first
// unlisted entry.
int L2Net::AdapterIndex(const lhlib::Library& lib, int segment) {
  const std::u16string want = u"lan" + std::u16string(1, static_cast<char16_t>(u'0' + segment));
  for (int i = 0; i < lhlib::kAdapterTableSize && lib.AdapterListed(i); ++i) {
    const auto name = lib.AdapterName(i);
    if (std::u16string(name.begin(), name.end()) == want) return i;
  }
  return -1;
}

}  // namespace lh::test
