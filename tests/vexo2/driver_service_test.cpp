// The driver-family collectors against the stand-in driver service (tools/devsim/vexodrvsim):
// the port request and the WMI records over its sockets, with traffic, errors, line states
// and failures set by control commands as a test script would.
#include "collector_set.hpp"
#include "driver_request.hpp"
#include "driver_service_source.hpp"
#include "linux_serial_source.hpp"
#include "source_factory.hpp"
#include "vexo2_fakes.hpp"
#include "vexodrv_standin.hpp"

#include "process.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iostream>
#include <thread>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace lh::vexo2::test {
namespace {

// Runs a simulator process for each test, connects a CollectorSet to its sockets and steers it
// with text commands. Ctl changes values on the driver's side only; they reach the records a test
// reads once Poll has moved the fake clock and polled the set. Warnings from the collectors gather
// in owner, where tests count them. The simulator must be ready before CreateCollectors, because
// that is when the families' ports are found, and a test may call StartSimulator again to imitate
// a service restart.
class DriverService : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* bin = std::getenv("LH_BINARY_DIR");
    ASSERT_NE(bin, nullptr);
    binDir = bin;
    log = sockets / "vexodrvsim.log";
    StartSimulator();
    // A failed ASSERT inside StartSimulator leaves only that function, so SetUp has to check for
    // it before it builds collectors on sockets that may not exist.
    ASSERT_FALSE(HasFatalFailure());
    set.CreateCollectors(
        SystemKind::X64,
        [&](const FamilyInfo& info, const std::string& device) {
          const std::string path = sockets / device;
          std::unique_ptr<CounterSource> s;
          // Both kinds of source take a socket path in the same directory, but WMI records and
          // port requests are different protocols, so the family picks the class.
          if (info.family == Family::Wmi)
            s = std::make_unique<WmiServiceSource>(path);
          else
            s = std::make_unique<DriverServiceSource>(path);
          return s;
        },
        &owner, &clock);
  }
  void StartSimulator() {
    const std::string ready = sockets / "ready";
    // A restart uses the same directory. Without this removal the ready file of the first run
    // would end the wait below at once, before the new process has its sockets.
    std::filesystem::remove(ready);
    std::vector<std::string> args{binDir + "/bin/vexodrvsim", "--dir", sockets.Path(), "--ready-file", ready};
    for (const std::string& family : SimulatorFamilies()) {
      args.push_back("--family");
      args.push_back(family);
    }
    sim = lh::test::Process::Start(args, log);
    // The deadline keeps a simulator that fails to start from hanging the test; the assertion
    // after the loop, not the loop's end, decides whether it started.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!std::filesystem::exists(ready) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(std::filesystem::exists(ready));
  }
  virtual std::vector<std::string> SimulatorFamilies() const {
    // COM4 is offered by two drivers to test which one wins, COMVERYLONGNAME is longer than a
    // 12-byte name slot, and no entry serves the virtual serial family, which therefore has to
    // stay inactive.
    return {"marvik=COM3,COM4", "tessal=COM4,COM5", "selbrand=COM9,COM10,COMVERYLONGNAME"};
  }
  void TearDown() override {
    if (HasFailure()) {
      std::ifstream in(log);
      std::cerr << "vexodrvsim log:\n" << in.rdbuf();
    }
  }
  void Poll(std::uint64_t ms, int wmiRows = 1) {
    // The clock moves before the poll, so ms is the time since the previous poll, by which the
    // rates are divided. With wmiRows 0 the WMI family is not asked.
    clock.tick += ms;
    set.Poll(wmiRows);
  }
  std::string Ctl(const std::string& command) { return StandInControl(sockets.Path(), command); }

  TempDir sockets;
  std::string binDir, log;
  lh::test::Process sim;
  FakeClock clock;
  FakeOwner owner;
  CollectorSet set;
};

TEST_F(DriverService, FamiliesFindTheirPortsAndAMissingDriverIsInactive) {
  EXPECT_TRUE(set.Active(Family::DeviceServer));
  EXPECT_TRUE(set.Active(Family::SerialCard));
  EXPECT_FALSE(set.Active(Family::VirtualSerial));
  EXPECT_TRUE(set.Active(Family::Wmi));
  EXPECT_EQ(set.Collector(Family::DeviceServer)->Names(), (std::vector<std::string>{"COM3", "COM4"}));
  EXPECT_EQ(set.Collector(Family::SerialCard)->PortCount(), 2u);
  // A WMI name longer than a slot is left out.
  EXPECT_EQ(set.Collector(Family::Wmi)->Names(), (std::vector<std::string>{"COM9", "COM10"}));
  // Both drivers report COM4; a lookup by name must give the device-server family's record, and
  // give the same one each time.
  EXPECT_EQ(set.FindRawStats("COM4"), set.Collector(Family::DeviceServer)->FindRawStatsMutable("COM4"));
  EXPECT_TRUE(set.IsWmiPort("COM10"));
  EXPECT_TRUE(owner.warnings.empty()) << (owner.warnings.empty() ? "" : owner.warnings[0]);
}

TEST_F(DriverService, TrafficErrorsAndLinesReachTheCounters) {
  ASSERT_EQ(Ctl("set COM3 tx=1000 rx=10 txp=3 flags=0x108 perr=2"), "ok");
  // Both values sit just below the top of their fields, 32 bits for tx and 16 for oerr, so that
  // the additions further down wrap them.
  ASSERT_EQ(Ctl("set COM5 tx=0xFFFFFF00 oerr=65535"), "ok");
  Poll(0);
  const RawPortStats* raw = set.FindRawStats("COM3");
  EXPECT_EQ(raw->TxTotalRaw, 1000u);
  EXPECT_EQ(raw->TxPackets, 3u);
  EXPECT_EQ(raw->StatusFlags, 0x108u);
  PortCounters* com3 = set.FindCounters("COM3");
  EXPECT_EQ(com3->CDRuns, 1u);
  EXPECT_EQ(com3->ParityErrors, 2u);

  ASSERT_EQ(Ctl("add COM3 tx=2000 rx=500"), "ok");
  ASSERT_EQ(Ctl("add COM5 tx=0x200 oerr=3"), "ok");  // both driver fields wrap
  Poll(2000);
  // 2000 bytes in 2000 ms give 1000 per second, and 500 received bytes give 250. The CD run that
  // began at the first poll grows by the same 2000 ms.
  EXPECT_EQ(com3->TxDelta, 2000u);
  EXPECT_EQ(com3->TxCPSInst, 1000u);
  EXPECT_EQ(com3->RxCPSInst, 250u);
  EXPECT_EQ(com3->CDRunTime, 2000u);
  PortCounters* com5 = set.FindCounters("COM5");
  // 0xFFFFFF00 + 0x200 leaves 0x100 in 32 bits; the delta is still 0x200, because 0x100 -
  // 0xFFFFFF00 is 0x200 modulo 2^32.
  EXPECT_EQ(set.FindRawStats("COM5")->TxTotalRaw, 0x100u);
  EXPECT_EQ(com5->TxDelta, 0x200u);
  // 65535 + 3 leaves 2 in the 16-bit raw field, while the accumulated count stops at its maximum.
  EXPECT_EQ(set.FindRawStats("COM5")->OverrunErrorsRaw, 2u);
  EXPECT_EQ(com5->OverrunErrors, 65535u);  // 65535 at the first poll, saturated, not wrapped
}

// The table's rows keep the addresses of the records found when the port was added.
TEST_F(DriverService, APollWritesTheRecordsARowLinksTo) {
  // The pointer is taken before the first poll and read after later ones, so a collector has to
  // update its records in place; moving them would leave table rows with stale addresses.
  const RawPortStats* linked = set.FindRawStats("COM3");
  ASSERT_NE(linked, nullptr);
  Poll(0);
  ASSERT_EQ(Ctl("set COM3 tx=4321 flags=0x100"), "ok");
  Poll(2000);
  EXPECT_EQ(set.FindRawStats("COM3"), linked);
  EXPECT_EQ(linked->TxTotalRaw, 4321u);
  EXPECT_EQ(linked->StatusFlags, 0x100u);
}

TEST_F(DriverService, AFailingDriverShowsItsErrorCodeAndKeepsTheValues) {
  ASSERT_EQ(Ctl("set COM3 tx=700"), "ok");
  Poll(0);
  ASSERT_EQ(Ctl("fail marvik 31"), "ok");
  // This value is set while the driver fails, so the next poll must not show it: the record stays
  // at 700, the last value that was read.
  ASSERT_EQ(Ctl("set COM3 tx=900"), "ok");
  Poll(2000);
  ASSERT_EQ(owner.warnings.size(), 1u) << ::testing::PrintToString(owner.warnings);
  EXPECT_EQ(owner.warnings[0], "Driver Communication Error!\t\n( Error Code 31 )");
  EXPECT_EQ(set.FindRawStats("COM3")->TxTotalRaw, 700u);
  ASSERT_EQ(Ctl("fail marvik 0"), "ok");
  Poll(2000);
  // The first poll counted 700 and the first good one after the failure adds 900 - 700 = 200, so
  // traffic during the failure is not lost. Recovery raises no further warning.
  EXPECT_EQ(set.FindCounters("COM3")->TxTotal, 900u);
  EXPECT_EQ(owner.warnings.size(), 1u);
}

// 600 ports: the names request has room for 512, the statistics request must grow to what the
// driver asks for.
class LargeDriverFamily : public DriverService {
 protected:
  std::vector<std::string> SimulatorFamilies() const override {
    std::string ports = "telviska=";
    // Gives COM100 to COM699 as one comma-separated list, with no comma before the first name.
    for (int n = 100; n < 700; ++n) ports += (n == 100 ? "COM" : ",COM") + std::to_string(n);
    return {ports};
  }
};

TEST_F(LargeDriverFamily, MoreThan512PortsArePolledWithAGrownBuffer) {
  ASSERT_TRUE(set.Active(Family::VirtualSerial));
  // The 512 names kept are COM100 to COM611, since 100 + 511 = 611. COM611 is therefore the last
  // record that must be filled, and COM612 the first one that must be unknown.
  ASSERT_EQ(set.Collector(Family::VirtualSerial)->PortCount(), 512u);
  ASSERT_EQ(Ctl("set COM611 tx=1234 flags=0x108"), "ok");
  Poll(0);
  Poll(2000);
  // The driver's refusal of a buffer that is too small is part of the exchange and must not reach
  // the user as a communication error.
  EXPECT_TRUE(owner.warnings.empty()) << ::testing::PrintToString(owner.warnings);
  ASSERT_NE(set.FindRawStats("COM611"), nullptr);
  EXPECT_EQ(set.FindRawStats("COM611")->TxTotalRaw, 1234u);
  EXPECT_EQ(set.FindRawStats("COM611")->StatusFlags, 0x108u);
  EXPECT_EQ(set.FindRawStats("COM612"), nullptr);
}

TEST_F(DriverService, AfterTheServiceRestartsTheNextPollReconnects) {
  ASSERT_EQ(Ctl("set COM3 tx=5000"), "ok");
  Poll(0);
  // The new process starts its counts from zero, which is why COM3 can show 40 after it had shown
  // 5000.
  sim.Stop();
  StartSimulator();
  ASSERT_EQ(Ctl("set COM3 tx=40"), "ok");
  Poll(2000);  // the old connections are gone: one error box for each of the two families
  ASSERT_EQ(owner.warnings.size(), 2u) << ::testing::PrintToString(owner.warnings);
  EXPECT_EQ(owner.warnings[0], "Driver Communication Error!\t\n( Error Code 32 )");
  Poll(2000);  // new connections; the restarted driver's counts add nothing
  EXPECT_EQ(owner.warnings.size(), 2u) << ::testing::PrintToString(owner.warnings);
  // The raw record takes 40 as its new base while the total stays at 5000. A plain wrapped
  // difference, 40 - 5000 modulo 2^32, would have added 4294962336.
  EXPECT_EQ(set.FindRawStats("COM3")->TxTotalRaw, 40u);
  EXPECT_EQ(set.FindCounters("COM3")->TxTotal, 5000u);
  ASSERT_EQ(Ctl("add COM3 tx=60"), "ok");
  Poll(2000);
  // Counting goes on from the new base: the raw value moves from 40 to 100, so 60 is added to
  // 5000.
  EXPECT_EQ(set.FindCounters("COM3")->TxTotal, 5060u);
}

TEST_F(DriverService, WmiRecordsFillTheLowBitsAndThreeEmptyAnswersGiveUp) {
  // tx and ferr are wider than the record's fields: 0x100000005 keeps its low 32 bits, 5, and
  // 0x10001 keeps its low 16 bits, 1.
  ASSERT_EQ(Ctl("set COM10 tx=0x100000005 rx=7 oerr=4 ferr=0x10001 flags=0x120"), "ok");
  Poll(0, /*wmiRows=*/0);
  EXPECT_EQ(set.FindRawStats("COM10")->TxTotalRaw, 0u);  // not polled before a row is matched
  Poll(2000);
  const RawPortStats* raw = set.FindRawStats("COM10");
  EXPECT_EQ(raw->TxTotalRaw, 5u);
  EXPECT_EQ(raw->RxTotalRaw, 7u);
  EXPECT_EQ(raw->OverrunErrorsRaw, 4u);
  EXPECT_EQ(raw->FramingErrorsRaw, 1u);
  EXPECT_EQ(raw->StatusFlags, 0x120u);
  EXPECT_EQ(raw->TxPackets, 0u);

  ASSERT_EQ(Ctl("wmi-empty selbrand 3"), "ok");
  Poll(2000);
  // A single poll makes all three tries, with a one-second pause after the first and after the
  // second but none after the last, when the collector gives up.
  EXPECT_EQ(clock.pauses, (std::vector<std::uint32_t>{1000, 1000}));
  EXPECT_TRUE(set.Collector(Family::Wmi)->GivenUp());
  ASSERT_EQ(owner.warnings.size(), 1u);
  EXPECT_NE(owner.warnings[0].find("no longer accessible through WMI"), std::string::npos);
}

TEST_F(DriverService, SystemSourcesUseTheServiceAndElseTheSerialCore) {
  // The service offers the device-server and WMI families here; the serial card family's
  // socket is taken away, so its ports come from the serial core.
  std::filesystem::remove(sockets / "tessalx64");
  // A second set with its own clock and owner is needed, because the fixture's set was built while
  // the removed socket still existed.
  FakeClock clock2;
  FakeOwner owner2;
  CollectorSet system;
  const std::vector<TtyPort> ttys = {{"COM1", "/dev/ttyS0"}};
  system.CreateCollectors(
      SystemKind::X64,
      [&](const FamilyInfo& info, const std::string& device) {
        return MakeSystemSource(info, device, sockets.Path(), ttys);
      },
      &owner2, &clock2);
  EXPECT_TRUE(system.Active(Family::DeviceServer));
  EXPECT_TRUE(system.Active(Family::SerialCard));
  // COM1 is only in the tty list and no simulated driver offers it, so this name shows that the
  // fallback was used.
  EXPECT_EQ(system.Collector(Family::SerialCard)->Names(), std::vector<std::string>{"COM1"});
  EXPECT_FALSE(system.Active(Family::VirtualSerial));
  EXPECT_TRUE(system.Active(Family::Wmi));
  EXPECT_TRUE(system.IsWmiPort("COM9"));
  EXPECT_TRUE(owner2.warnings.empty());

  // With neither sockets nor ttys each family stays inactive, and quietly: a machine without these
  // drivers is not an error.
  CollectorSet none;
  TempDir empty;
  none.CreateCollectors(
      SystemKind::X64,
      [&](const FamilyInfo& info, const std::string& device) {
        return MakeSystemSource(info, device, empty.Path(), {});
      },
      &owner2, &clock2);
  for (const FamilyInfo& info : Families()) EXPECT_FALSE(none.Active(info.family));
  EXPECT_TRUE(owner2.warnings.empty());
}

// One request and its expected status. The size covers the whole buffer, header included, and
// status 0 means that the request is answered.
struct RequestCase {
  const char* what;
  std::uint32_t code, command, entrySize;
  std::size_t size;
  std::uint32_t status;
};

TEST(DriverStandIn, RequestsAreCheckedBeforeTheyAreAnswered) {
  lh::devsim::DriverStandIn standIn;
  standIn.AddFamily("marvik", {"COM1", "COM2", "COM3"}, false);
  const RequestCase cases[] = {
      {"names", kPortRequestCode, kCmdPortNames, 12, 512 * 12 + 64, 0},
      {"statistics", kPortRequestCode, kCmdPortStats, 20, 3 * 20 + 56, 0},
      {"statistics buffer too small", kPortRequestCode, kCmdPortStats, 20, 2 * 20 + 16, kErrorInsufficientBuffer},
      {"wrong entry size", kPortRequestCode, kCmdPortNames, 20, 512, kErrorInvalidParameter},
      {"unknown command", kPortRequestCode, 12, 12, 512, kErrorInvalidParameter},
      {"short buffer", kPortRequestCode, kCmdPortNames, 12, 8, kErrorInvalidParameter},
      {"other control code", 0x001B2014, kCmdPortNames, 12, 512, kErrorInvalidFunction},
  };
  for (const RequestCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::uint8_t> buffer(c.size, 0);
    // The command and entry size take two 32-bit words, so a buffer under 8 bytes could not hold
    // them.
    if (c.size >= 8) {
      PutU32(buffer.data(), c.command);
      PutU32(buffer.data() + 4, c.entrySize);
    }
    const std::vector<std::uint8_t> msg = EncodeControlMessage(c.code, buffer);
    const std::vector<std::uint8_t> reply = standIn.Handle("marvik", msg.data(), msg.size());
    ControlFrame frame;
    ASSERT_TRUE(DecodeControlFrame(reply.data(), reply.size(), &frame));
    // In a reply the first header word carries the status; the second gives the size needed when
    // the buffer was too small.
    EXPECT_EQ(frame.first, c.status);
    if (c.status == 0) {
      EXPECT_EQ(frame.buffer.size(), c.size);
    }
    if (c.status == kErrorInsufficientBuffer) {
      EXPECT_EQ(frame.second, BuildStatsRequest(3).size());  // the room three ports need
    }
  }
  std::vector<std::uint8_t> names = BuildNamesRequest(512);
  const std::vector<std::uint8_t> msg = EncodeControlMessage(kPortRequestCode, names);
  const std::vector<std::uint8_t> reply = standIn.Handle("marvik", msg.data(), msg.size());
  ControlFrame frame;
  ASSERT_TRUE(DecodeControlFrame(reply.data(), reply.size(), &frame));
  // The request has room for 512 names but three ports exist, so parsing must not turn the unused
  // slots into names.
  EXPECT_EQ(ParseNamesReply(frame.buffer), (std::vector<std::string>{"COM1", "COM2", "COM3"}));
  EXPECT_EQ(standIn.Control("add * tx=5 flags=0x100"), "ok");
  // The star reached COM2 as well, and the answer prints flags in decimal: 0x100 is 256.
  EXPECT_EQ(standIn.Control("get COM2"), "ok tx=5 rx=0 txp=0 rxp=0 oerr=0 ferr=0 perr=0 flags=256");
  EXPECT_EQ(standIn.Control("add * bogus=1"), "error: no field bogus");
  EXPECT_EQ(standIn.Control("set COM9 tx=1"), "error: no port COM9");
  // A minus sign is refused; it must not wrap to a huge unsigned count.
  EXPECT_EQ(standIn.Control("set COM1 tx=-1"), "error: bad value tx=-1");
}

}  // namespace
}  // namespace lh::vexo2::test
