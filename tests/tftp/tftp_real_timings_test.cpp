// The protocol's own waits, unscaled: a read with no server ends after three waits of 5 s,
// a write after one.
#include "tftp_test_util.hpp"

using namespace tftptest;
using namespace lh::test;

namespace {

// Times one failed read and one failed write against a peer namespace where no server is started,
// so that elapsed time and error text together show how many default waits each one took.
TEST(TftpRealTimings, NoServerEndsAfterTheProtocolWaits) {
  LH_REQUIRE_ROOT();
  Topology topo;
  NetNs& cli = topo.AddNs("cli");
  NetNs& none = topo.AddNs("none");
  topo.AddVeth(cli, {"eth0", "", "10.9.4.2/24"}, none, {"eth0", "", "10.9.4.1/24"});
  const std::string local = topo.TempDir() + "/Quagga.conf";
  WriteFile(local, "earlier backup");
  // The clock runs inside the thread StartIn starts, so the cost of starting it is left out.
  auto timed = [](auto fn) {
    const auto start = std::chrono::steady_clock::now();
    const Outcome o = fn();
    return std::make_pair(o, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  };
  const auto [read, readTook] =
      StartIn(cli, [&] { return timed([&] { return Read(TftpTimings(), "10.9.4.1", local); }); }).get();
  EXPECT_EQ(read.error, "Can't get packet.");
  EXPECT_GE(readTook, 15.0);
  // The 1.5 s of slack is less than one more 5 s wait, so a fourth wait would fail here.
  EXPECT_LT(readTook, 16.5);
  const auto [write, writeTook] =
      StartIn(cli, [&] {
        return timed([&] { return Write(TftpTimings(), "10.9.4.1", local, "/home/Quagga.conf"); });
      }).get();
  EXPECT_EQ(write.error, "Read wait timeout.");
  EXPECT_GE(writeTook, 5.0);
  EXPECT_LT(writeTook, 6.5);
}

}  // namespace
