// The demo network script itself: it builds the namespaces, the simulators and lhdrvd; the
// console's libraries find every simulated device from the host namespace; Ctrl-C tears it
// all down.
#include "ini/ini_file.hpp"
#include "loaded_layer.hpp"
#include "sim_helpers.hpp"

#include "BFLib.h"
#include "JXLib.h"
#include "core/iolink/iolink_layer.hpp"
#include "core/net/http_session.hpp"
#include "core/table/model_tables.hpp"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace lh::console::test {
namespace {

using lh::test::BinDir;
using lh::test::NetNs;
using lh::test::NsGuard;
using lh::test::Process;

// Parses the whole log again on each call and sets *ready afresh, so it can be polled while the
// script is still writing. A repeated key keeps its last value.
std::map<std::string, std::string> ReadFacts(const std::string& log, bool* ready) {
  std::map<std::string, std::string> facts;
  std::ifstream in(log);
  std::string line;
  *ready = false;
  // If the log does not exist yet, the loop body does not run; the caller gets an empty map and
  // false, and polls again.
  while (std::getline(in, line)) {
    if (line == "READY") *ready = true;
    const auto eq = line.find('=');
    // A fact has no space before its first '='. "WORK=/tmp/a b" counts, as the space comes after
    // the '='; "set x=1" does not. A line without a space counts too, because npos is greater than
    // eq.
    if (eq != std::string::npos && line.find(' ') > eq) facts[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return facts;
}

// "ip netns" keeps an entry in /run/netns for each named namespace, so a path check is enough and
// no process has to be started.
bool NamespaceExists(const std::string& name) { return std::filesystem::exists("/run/netns/" + name); }

// F cannot be deduced, so callers name it as decltype(&Function) from the library's header, and
// the pointer then has the declared signature. dlsym gives null for a missing symbol, which
// callers must check before the call.
template <typename F>
F Symbol(void* so, const char* name) {
  return reinterpret_cast<F>(dlsym(so, name));
}

TEST(DemoNetwork, BuildsTheNetworkTheLibrariesFindAndTearsItDownOnCtrlC) {
  LH_REQUIRE_ROOT();
  const std::string source = std::getenv("LH_SOURCE_DIR");
  // The process id keeps test processes that run at the same time from sharing a log.
  const std::string log =
      (std::filesystem::temp_directory_path() / ("demo-facts-" + std::to_string(getpid()))).string();
  // A log left by an earlier process with the same id could already hold READY and end the wait
  // below too early.
  std::filesystem::remove(log);
  Process demo = Process::Start({source + "/tools/devsim/demo-network.sh", BinDir(), "--facts"}, log);
  std::map<std::string, std::string> facts;
  bool ready = false;
  // The wait also ends when the script exits, so a failed start is reported at once and not after
  // 30 seconds. The check of ready that follows tells the two outcomes apart and prints the log.
  ASSERT_TRUE(lh::test::WaitFor(
      [&] {
        facts = ReadFacts(log, &ready);
        return ready || !demo.Running();
      },
      std::chrono::seconds(30)));
  ASSERT_TRUE(ready) << std::ifstream(log).rdbuf();
  const std::string hostNs = facts["HOST_NS"], lanNs = facts["LAN_NS"], work = facts["WORK"];
  EXPECT_TRUE(NamespaceExists(hostNs));
  EXPECT_TRUE(NamespaceExists(lanNs));
  const int servers = std::stoi(facts["DEVICE_SERVERS"]);

  // Set before libLHLib.so is loaded, so that the code loaded into this process finds the demo's
  // lhdrvd. The 1 replaces a value that is already set.
  setenv("LHDRV_SOCKET", facts["LHDRV_SOCKET"].c_str(), 1);
  setenv("LHDRV_PIDFILE", facts["LHDRV_PIDFILE"].c_str(), 1);
  {
    // The inner block bounds the stay in the demo's host namespace. The guard is declared after
    // the NetNs it uses, so it is destroyed first.
    NetNs host(hostNs);
    NsGuard in(host);

    // Device servers: the console's scan through the real libLHLib.so.
    void* lh = dlopen((BinDir() + "/libLHLib.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lh, nullptr) << dlerror();
    LoadedLayer loaded(lh);
    CDeviceServerLayer& layer = *loaded.layer;
    CUIStruct& table = loaded.table;
    EXPECT_EQ(layer.ScanNetwork(), 1);
    int found = 0, secured = 0;
    std::stringstream macs(facts["DEVICE_SERVER_MACS"]);
    for (std::string mac; std::getline(macs, mac, ',');) {
      const int i = table.FindNodeIndexByMac(mac);
      // A MAC the scan did not find is skipped here and shows up as a too small count after the
      // loop.
      if (i < 0) continue;
      const DeviceRecord r = *table.GetRow(i);
      ++found;
      secured += r.Status == DeviceStatus::OnLineSecured;
      EXPECT_EQ(r.ParentName, "Scan Results") << mac;
      EXPECT_NE(r.ModelCode, "Unknown") << mac;
    }
    EXPECT_EQ(found, servers);
    // One server in five is secured, rounded down. With 12 servers, 2 are secured and the loop
    // below compares the other 10.
    EXPECT_EQ(secured, servers / 5);

    // What layer 2 tells of a device server, its web interface tells too: address settings,
    // a host name of its own model, as many serial ports as the model has.
    CLHHttpSession web;
    int compared = 0;
    for (int i = 0; i < table.GetCount(); ++i) {
      const DeviceRecord r = *table.GetRow(i);
      // Leaves the rows that are plainly on line. Secured servers have a status of their own and
      // drop out, which is why the count after the loop is servers - servers / 5.
      if (r.InUse != 1 || r.Kind == DeviceKind::Folder || r.Status != DeviceStatus::OnLine) continue;
      SCOPED_TRACE(r.MacAddress);
      HttpConnectionPtr c = web.OpenConnection("http://" + r.IpAddress);
      ASSERT_TRUE(c);
      const std::string text = web.SendHttpRequest(c.get(), "/goforms/READ", HttpVerb::Get, "", 0, true);
      // Reads one KEY=value line of the reply. The leading "\n" keeps a key from matching the tail
      // of a longer one. For "\nHostName=DS-1-x\r" at 0, the value starts at 0 + 8 + 2 = 10 and
      // the '\r' is at 16, so 6 characters are taken. A missing key gives "(none)", which then
      // shows in the failed comparison.
      const auto value = [&](const std::string& key) {
        const auto at = text.find("\n" + key + "=");
        return at == std::string::npos
                   ? std::string("(none)")
                   : text.substr(at + key.size() + 2, text.find('\r', at + 1) - at - key.size() - 2);
      };
      EXPECT_EQ(value("Ipv4Addr"), r.IpAddress);
      EXPECT_EQ(value("Ipv4Mask"), r.SubnetMask);
      EXPECT_EQ(value("Ipv4Gate"), r.DefaultGateway);
      // rfind with position 0 can match at the very start and nowhere else, so this is a
      // starts-with test: the host name has to begin with the model code and a dash.
      EXPECT_EQ(value("HostName").rfind(r.ModelCode + "-", 0), 0u) << value("HostName") << " on a " << r.ModelCode;
      int serialPorts = 0;
      // Counts the section headers; each search resumes one character after the last hit, so no
      // header is counted twice.
      for (std::size_t at = text.find("[SERIAL"); at != std::string::npos; at = text.find("[SERIAL", at + 1))
        ++serialPorts;
      EXPECT_EQ(serialPorts, GetModelPortCount(r.ModelCode)) << r.ModelCode;
      ++compared;
    }
    // Guards against a loop that skipped rows: without this count, a scan that found nothing would
    // pass the comparisons above.
    EXPECT_EQ(compared, servers - servers / 5);

    // Device servers on the routed subnet answer over TCP only: recorded by hand as remote,
    // they come on line at their refresh.
    std::stringstream remotes(facts["REMOTE_DEVICE_SERVERS"]);
    int remote = 0;
    for (std::string ip; std::getline(remotes, ip, ',');) {
      // The record gets no MAC and the model "Unknown", so the MAC checked below has to come from
      // the refresh.
      DeviceRecord r;
      r.Name = "Remote " + ip;
      r.Kind = DeviceKind::DeviceServer;
      r.ParentName = "ROOT";
      r.IpAddress = ip;
      r.ModelCode = "Unknown";
      r.DetectionType = DetectionType::Remote;
      ASSERT_EQ(table.AddDeviceNode(r), 1);
      EXPECT_EQ(layer.RefreshDevice(r.Name, 0), 1) << ip;
      // Read again from the table, because r is the local record from before the refresh.
      const DeviceRecord d = *table.GetNode(r.Name);
      EXPECT_EQ(d.Status, DeviceStatus::OnLineTcp) << ip;
      // The first 8 characters are the first three octets, as "02:5A:C7" in "02:5A:C7:07:12:34".
      EXPECT_EQ(d.MacAddress.substr(0, 8), "02:5A:C7") << ip;
      ++remote;
    }
    // An empty list would run the loop zero times and prove nothing.
    EXPECT_GE(remote, 1);

    // IO-Link masters and switches through their libraries.
    void* jx = dlopen((BinDir() + "/libJXLib.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(jx, nullptr) << dlerror();
    auto discovery = Symbol<decltype(&JXDiscovery)>(jx, "JXDiscovery");
    ASSERT_NE(discovery, nullptr);
    // The call below passes no buffer size, so the buffer gets room for the library's maximum
    // number of records.
    std::vector<JxDeviceRecord> masters(JX_MAX_DEVICE_RECORDS);
    EXPECT_EQ(discovery(masters.data(), "255.255.255.255", nullptr), std::stoi(facts["IOLINK_MASTERS"]));
    // The console's IO-Link layer scans them and reads a master's status over its web API.
    JxLibEntryPoints jxEntry;
    ASSERT_TRUE(LoadJxLibEntryPoints(jx, &jxEntry));
    JxLibProtocol jxProtocol(jxEntry);
    CLHHttpSession http;
    IoLinkServices ioServices;
    ioServices.table = &table;
    ioServices.protocol = &jxProtocol;
    ioServices.http = &http;
    IoLinkTimings ioTimings;
    ioTimings.pause = std::chrono::milliseconds(0);
    CIoLinkLayer ioLink(ioServices, ioTimings);
    EXPECT_EQ(ioLink.IOLinkScanNetwork(), 1);
    std::vector<std::string> masterRows;
    // Keeps names and not indexes, since the IO-Link calls below address a master by its name.
    for (const DeviceRecord& r : table.Snapshot()) {
      if (r.InUse == 1 && r.Kind == DeviceKind::IoLinkMaster) masterRows.push_back(r.Name);
    }
    ASSERT_EQ(static_cast<int>(masterRows.size()), std::stoi(facts["IOLINK_MASTERS"]));
    EXPECT_NE(ioLink.IOLinkGetData(masterRows[0], kApiStatusData).find("// Jaxter IO-Link master status"),
              std::string::npos);
    // Each master's part number, model name and the ports its web API lists name one model.
    for (const std::string& name : masterRows) {
      const DeviceRecord r = *table.GetNode(name);
      SCOPED_TRACE(r.SerialNumber);
      const IoLinkModelRow* row = FindIoLinkModelRow("", r.SerialNumber);
      ASSERT_NE(row, nullptr);
      // Either the code matches exactly or the reported model is a leading part of the long name,
      // so a shortened name is accepted.
      EXPECT_TRUE(r.ModelCode == row->Code || std::string(row->LongName).rfind(r.ModelCode, 0) == 0)
          << r.ModelCode << " reported, the part number says " << row->LongName;
      const std::string config = ioLink.IOLinkGetData(name, kApiConfigData);
      int ports = 0;
      // The closing quote and colon are part of the search text, so a key such as "ports" is not
      // counted as a port.
      for (std::size_t at = config.find("\"port\":"); at != std::string::npos; at = config.find("\"port\":", at + 1))
        ++ports;
      EXPECT_EQ(ports, row->PortCount) << config;
    }
    void* bf = dlopen((BinDir() + "/libBFLib.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(bf, nullptr) << dlerror();
    auto search = Symbol<decltype(&BFSchNetWork)>(bf, "BFSchNetWork");
    ASSERT_NE(search, nullptr);
    std::vector<SwitchRecord> switches(BF_SEARCH_RECORDS);
    EXPECT_EQ(search(switches.data()), std::stoi(facts["SWITCHES"]));
    dlclose(bf);
    dlclose(jx);
    dlclose(lh);
  }
  // The environment belongs to the whole process; later tests must not be led to a socket that is
  // about to go away.
  unsetenv("LHDRV_SOCKET");
  unsetenv("LHDRV_PIDFILE");

  // Ctrl-C: everything goes.
  ASSERT_EQ(kill(demo.Pid(), SIGINT), 0);
  // 130 is the shell's exit status for an end by Ctrl-C: 128 plus 2, the number of SIGINT.
  EXPECT_EQ(demo.Wait(std::chrono::seconds(20)), 130);
  EXPECT_FALSE(NamespaceExists(hostNs));
  EXPECT_FALSE(NamespaceExists(lanNs));
  EXPECT_FALSE(std::filesystem::exists(work));
  const pid_t lhdrvd = static_cast<pid_t>(std::stol(facts["LHDRVD_PID"]));
  // Signal 0 delivers nothing and just checks that the process exists, so a non-zero result means
  // that it is gone.
  EXPECT_NE(kill(lhdrvd, 0), 0) << "lhdrvd still runs";
  std::filesystem::remove(log);
}

// Event log entries with this text.
int LoggedCount(const std::string& path, const std::string& text) {
  std::ifstream in(path);
  int n = 0;
  // Counts lines, not hits: a line that holds the text twice adds 1. A log that does not exist yet
  // gives 0, so this can be polled.
  for (std::string line; std::getline(in, line);) n += line.find(text) != std::string::npos;
  return n;
}

TEST(DemoNetwork, TheConsoleStartsInAFreshFolderAndScansAtOnce) {
  LH_REQUIRE_ROOT();
  const std::string source = std::getenv("LH_SOURCE_DIR");
  const std::string log =
      (std::filesystem::temp_directory_path() / ("demo-console-" + std::to_string(getpid()))).string();
  std::filesystem::remove(log);
  unsetenv("DISPLAY");  // the console's own Xvfb, inside the demo's namespace
  constexpr int kServers = 3;
  Process demo = Process::Start({source + "/tools/devsim/demo-network.sh", BinDir(), "--device-servers",
                                 std::to_string(kServers), "--keep-logs", "-Embedding"},
                                log);
  // The script names the console's folder.
  const std::string said = "the console's settings, session and event log: ";
  std::string folder;
  ASSERT_TRUE(lh::test::WaitFor(
      [&] {
        std::ifstream in(log);
        for (std::string line; std::getline(in, line);) {
          const auto at = line.find(said);
          // Takes what stands between the label and the next " (". After the label,
          // "/tmp/w/console (kept)" gives "/tmp/w/console". Without a " (", npos makes the length
          // so large that the rest of the line is taken.
          if (at != std::string::npos) folder = line.substr(at + said.size(), line.find(" (") - at - said.size());
        }
        return !folder.empty() || !demo.Running();
      },
      std::chrono::seconds(60)));
  ASSERT_FALSE(folder.empty()) << std::ifstream(log).rdbuf();
  const std::string work = std::filesystem::path(folder).parent_path().string();
  EXPECT_EQ(ini::GetString(folder + "/LTHDCfg.ini", "SETTINGS", "AlwaysScanNetwork", "", 254).value, "1");

  // Without a command, the start-up scan finds the device servers.
  const std::string events = folder + "/LTHDLog.lhl";
  EXPECT_TRUE(lh::test::WaitFor([&] { return LoggedCount(events, "detected a new device") >= kServers; },
                                std::chrono::seconds(60)))
      << std::ifstream(log).rdbuf();
  // The test sends no command, so this one entry is the start-up scan's, and no second scan has
  // run.
  EXPECT_EQ(LoggedCount(events, "User issued the \"Scan Network\" command"), 1);

  // The end of the demo: the console saves its session there, with what the scan found.
  ASSERT_EQ(kill(demo.Pid(), SIGTERM), 0);
  // The session file is read after this wait because the console writes it while it shuts down.
  demo.Wait(std::chrono::seconds(40));
  CUIStruct table;
  ASSERT_EQ(table.LoadSession(folder + "/LTHDDefSes.lhsx"), 1) << std::ifstream(log).rdbuf();
  EXPECT_TRUE(table.IsFolder("Scan Results"));
  int scanned = 0;
  for (int i = 0; i < table.GetCount(); ++i) scanned += table.GetRow(i)->ParentName == "Scan Results";
  EXPECT_GE(scanned, kServers);
  // Comes last, since the event log and the session checked above lie below this folder.
  std::filesystem::remove_all(work);
  std::filesystem::remove(log);
}

}  // namespace
}  // namespace lh::console::test
