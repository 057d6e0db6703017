// The namespace fixture itself: chosen MACs and addresses, traffic across the pair,
// processes inside a namespace, and nothing left behind.
#include "netns.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <filesystem>

using namespace lh::test;

namespace {

// Named network namespaces appear as entries in /run/netns, so a plain file check answers without
// running ip.
bool NamespaceExists(const std::string& name) { return std::filesystem::exists("/run/netns/" + name); }

}  // namespace

TEST(NetnsFixture, VethEndsCarryChosenMacAndAddress) {
  LH_REQUIRE_ROOT();
  Topology topo;
  NetNs& host = topo.AddNs("host");
  NetNs& dev = topo.AddNs("dev");
  topo.AddVeth(host, {"eth0", "02:00:00:00:00:01", "192.168.77.1/24"}, dev,
               {"eth0", "02:00:00:00:00:02", "192.168.77.2/24"});
  std::string out = host.RunChecked({"ip", "-o", "link", "show", "eth0"});
  EXPECT_NE(out.find("02:00:00:00:00:01"), std::string::npos) << out;
  out = dev.RunChecked({"ip", "-o", "addr", "show", "eth0"});
  EXPECT_NE(out.find("192.168.77.2/24"), std::string::npos) << out;
  // One echo request with a two-second wait: exit status 0 means a reply came back across the
  // pair.
  EXPECT_EQ(host.Run({"ping", "-c", "1", "-W", "2", "192.168.77.2"}), 0);
}

TEST(NetnsFixture, ThreadGuardOpensSocketsInsideNamespace) {
  LH_REQUIRE_ROOT();
  Topology topo;
  NetNs& a = topo.AddNs("a");
  NetNs& b = topo.AddNs("b");
  // Both ends can be called veth0 because interface names are per namespace, and the shared /24
  // gives each side a direct route to the other.
  topo.AddVeth(a, {"veth0", "", "10.77.0.1/24"}, b, {"veth0", "", "10.77.0.2/24"});

  int rx;
  {
    NsGuard in(b);
    // A socket stays in the namespace its thread was in when it was created, so rx still receives
    // there after the guard ends.
    rx = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(4606);
    inet_pton(AF_INET, "10.77.0.2", &addr.sin_addr);
    // Bound before the send below; a datagram arriving at an unbound port would be dropped.
    ASSERT_EQ(bind(rx, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  }
  {
    NsGuard in(a);
    int tx = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(4606);
    inet_pton(AF_INET, "10.77.0.2", &to.sin_addr);
    ASSERT_EQ(sendto(tx, "hi", 2, 0, reinterpret_cast<sockaddr*>(&to), sizeof to), 2);
    close(tx);
  }
  // Limits the wait to two seconds, so a lost datagram fails the recv check instead of hanging the
  // test.
  timeval tv{2, 0};
  setsockopt(rx, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  char buf[8];
  EXPECT_EQ(recv(rx, buf, sizeof buf, 0), 2);
  close(rx);
  // The guard put this thread back: the veth end is not visible here.
  EXPECT_NE(lh::test::Run({"ip", "link", "show", "veth0"}), 0);
}

TEST(NetnsFixture, TearsDownNamespacesAndProcesses) {
  LH_REQUIRE_ROOT();
  // Kept outside the block because both are checked after the topology is destroyed.
  std::string name;
  pid_t pid;
  {
    Topology topo;
    NetNs& ns = topo.AddNs("gone");
    name = ns.Name();
    Process& p = topo.Keep(ns.Spawn({"sleep", "60"}));
    pid = p.Pid();
    ASSERT_TRUE(NamespaceExists(name));
  }
  EXPECT_FALSE(NamespaceExists(name));
  // Signal 0 only probes for the process. An unreaped child would still be found, so teardown must
  // also wait for it.
  EXPECT_NE(kill(pid, 0), 0);
}

TEST(NetnsFixture, ProcessOutputAndExitStatus) {
  std::string out;
  EXPECT_EQ(lh::test::Run({"sh", "-c", "echo hello; exit 3"}, &out), 3);
  EXPECT_EQ(out, "hello\n");
  // A program that cannot be executed gives -1, distinct from an exit status such as the 3 above.
  EXPECT_EQ(lh::test::Run({"/nonexistent/program"}), -1);
  EXPECT_THROW(RunChecked({"false"}), std::runtime_error);
}
