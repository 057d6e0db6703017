/*
 * Builds throwaway networks for tests by running the ip command and by moving threads between
 * namespaces. A Topology first sweeps leftovers, then AddNs creates namespaces and AddVeth and
 * AddBridge wire them up; a failing ip command there surfaces as an exception from RunChecked.
 * Commands enter a namespace through the prefix Wrap adds, while NsGuard moves the calling thread
 * itself. Namespace names carry the process id, which lets a later sweep tell abandoned ones from
 * live ones. Teardown stops processes, then deletes namespaces, then the temporary folder.
 */
#include "netns.hpp"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace fs = std::filesystem;

namespace lh::test {
namespace {

std::atomic<int> g_nsCounter{0};
constexpr const char* kPrefix = "lhT";

}  // namespace

bool IsRoot() { return geteuid() == 0; }

std::vector<std::string> NetNs::Wrap(const std::vector<std::string>& argv) const {
  std::vector<std::string> out{"ip", "netns", "exec", name_};
  out.insert(out.end(), argv.begin(), argv.end());
  return out;
}

int NetNs::Run(const std::vector<std::string>& argv, std::string* output) const {
  return lh::test::Run(Wrap(argv), output);
}

std::string NetNs::RunChecked(const std::vector<std::string>& argv) const { return lh::test::RunChecked(Wrap(argv)); }

Process NetNs::Spawn(const std::vector<std::string>& argv, const std::string& logPath) const {
  return Process::Start(Wrap(argv), logPath);
}

NsGuard::NsGuard(const NetNs& ns) {
  // A network namespace belongs to a thread, so this opens the calling thread's own; /proc/self
  // would give the main thread's.
  saved_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  const std::string path = "/run/netns/" + ns.Name();
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (saved_ < 0 || fd < 0 || setns(fd, CLONE_NEWNET) != 0) {
    // A constructor that throws gets no destructor call, so both descriptors are closed here.
    if (fd >= 0) close(fd);
    if (saved_ >= 0) close(saved_);
    saved_ = -1;
    throw std::runtime_error("cannot enter namespace " + ns.Name());
  }
  close(fd);
}

NsGuard::~NsGuard() {
  if (saved_ >= 0) {
    setns(saved_, CLONE_NEWNET);
    close(saved_);
  }
}

void SweepStaleNamespaces() {
  std::error_code ec;
  // With the error code, a missing /run/netns gives an empty loop instead of an exception.
  for (const auto& entry : fs::directory_iterator("/run/netns", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(kPrefix, 0) != 0) continue;
    // Skips the three prefix characters and reads digits up to the underscore: lhT4711_0_srv gives
    // 4711, while lhTx gives 0 and is left alone.
    const pid_t owner = static_cast<pid_t>(std::atol(name.c_str() + 3));
    // Signal 0 delivers nothing and only asks whether the process exists, so this run's own
    // namespaces stay too.
    if (owner <= 0 || kill(owner, 0) == 0) continue;
    Run({"ip", "netns", "del", name});
  }
}

Topology::Topology() { SweepStaleNamespaces(); }

Topology::~Topology() {
  // Processes first: they may hold the namespaces' interfaces.
  for (auto it = processes_.rbegin(); it != processes_.rend(); ++it) (*it)->Stop();
  processes_.clear();
  for (auto it = spaces_.rbegin(); it != spaces_.rend(); ++it) {
    // Kill anything still inside, then delete; the veth ends vanish with it.
    std::string pids;
    // Run, not RunChecked: a failing command must not throw out of a destructor.
    Run({"ip", "netns", "pids", (*it)->Name()}, &pids);
    size_t pos = 0;
    while (pos < pids.size()) {
      size_t end = pids.find('\n', pos);
      if (end == std::string::npos) end = pids.size();
      const pid_t pid = static_cast<pid_t>(std::atol(pids.substr(pos, end - pos).c_str()));
      // Text that is no number parses as 0, and kill with 0 would hit this process's own group.
      if (pid > 1) kill(pid, SIGKILL);
      pos = end + 1;
    }
    Run({"ip", "netns", "del", (*it)->Name()});
  }
  if (!tempDir_.empty() && std::getenv("LH_KEEP_TEST_FILES") == nullptr) {
    std::error_code ec;
    fs::remove_all(tempDir_, ec);
  }
}

NetNs& Topology::AddNs(const std::string& hint) {
  const std::string name =
      std::string(kPrefix) + std::to_string(getpid()) + "_" + std::to_string(g_nsCounter++) + "_" + hint;
  RunChecked({"ip", "netns", "add", name});
  // Stored before loopback comes up, so if that step throws the destructor still deletes the
  // namespace. The unique_ptr keeps returned references valid while the vector grows.
  spaces_.push_back(std::make_unique<NetNs>(name));
  spaces_.back()->RunChecked({"ip", "link", "set", "lo", "up"});
  return *spaces_.back();
}

void Topology::AddVeth(const NetNs& a, const VethEnd& endA, const NetNs& b, const VethEnd& endB) {
  // Temporary names must be unique in the namespace we create them in.
  const std::string base = "lv" + std::to_string(getpid() % 100000) + "x" + std::to_string(linkCounter_++);
  // Linux interface names hold at most 15 characters, hence the shortened pid: pid 1234567 with
  // counter 3 gives lv34567x3a, 10 characters.
  const std::string tmpA = base + "a", tmpB = base + "b";
  RunChecked({"ip", "link", "add", tmpA, "type", "veth", "peer", "name", tmpB});
  RunChecked({"ip", "link", "set", tmpA, "netns", a.Name()});
  RunChecked({"ip", "link", "set", tmpB, "netns", b.Name()});
  auto setup = [](const NetNs& ns, const std::string& tmp, const VethEnd& end) {
    ns.RunChecked({"ip", "link", "set", tmp, "name", end.ifname});
    if (!end.mac.empty()) ns.RunChecked({"ip", "link", "set", end.ifname, "address", end.mac});
    if (!end.cidr.empty()) ns.RunChecked({"ip", "addr", "add", end.cidr, "dev", end.ifname});
    ns.RunChecked({"ip", "link", "set", end.ifname, "up"});
  };
  setup(a, tmpA, endA);
  setup(b, tmpB, endB);
}

void Topology::AddBridge(const NetNs& ns, const std::string& bridge, const std::vector<std::string>& members) {
  ns.RunChecked({"ip", "link", "add", bridge, "type", "bridge"});
  for (const auto& m : members) ns.RunChecked({"ip", "link", "set", m, "master", bridge});
  ns.RunChecked({"ip", "link", "set", bridge, "up"});
}

Process& Topology::Keep(Process p) {
  processes_.push_back(std::make_unique<Process>(std::move(p)));
  return *processes_.back();
}

const std::string& Topology::TempDir() {
  if (tempDir_.empty()) {
    std::string tmpl = (fs::temp_directory_path() / "lhtest-XXXXXX").string();
    // mkdtemp replaces the Xs in place. tempDir_ is set only on success, so a later call can try
    // again.
    if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    tempDir_ = tmpl;
  }
  return tempDir_;
}

}  // namespace lh::test
