/*
 * Exercises a message bus that joins the consoles of one user through datagram sockets in a
 * private folder. The tests go from the inside out: the wire text, the names of messages, the
 * choice and checking of the folder, then whole buses that send to each other. Several bus objects
 * in one process stand for several consoles, and the recorder collects what each one hears.
 * Messages from other buses arrive later, so tests wait for them before they look; a bus calls its
 * own listeners before its broadcast returns.
 */
#include "bus_wire.hpp"
#include "message_bus.hpp"
#include "private_folder.hpp"
#include "registered_messages.hpp"

#include "other_user.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>

namespace fs = std::filesystem;
using lh::msgbus::BusMessage;
using lh::msgbus::MessageBus;

namespace {

// A folder of its own for each test, removed with all it holds. Tests declare it before their
// buses, so it goes last, after the buses have let go of their sockets. Errors in the removal are
// dropped because a destructor must not throw.
class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/lhbus-XXXXXX";
    path_ = mkdtemp(tmpl);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// Keeps what a bus hands to its listener. The test reads while messages may still come in, so the
// list is touched only under the mutex, and readers get a copy.
class Recorder : public lh::msgbus::BusListener {
 public:
  void OnBusMessage(const BusMessage& message) override {
    std::lock_guard<std::mutex> lock(mutex_);
    messages_.push_back(message);
    changed_.notify_all();
  }
  // Waits for at least count messages, counted from the start and not from the last call. False
  // means the time ran out. Extra messages do not show here, so tests that forbid them check the
  // size as well.
  bool WaitFor(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return messages_.size() >= count; });
  }
  std::vector<BusMessage> Messages() {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<BusMessage> messages_;
};

// Gives an empty string when the message cannot be encoded, as for a text that is empty or too
// long.
std::string Wire(const std::string& text, std::uintptr_t w = 0, std::intptr_t l = 0) {
  return lh::msgbus::EncodeMessage(BusMessage{text, w, l});
}

// Sends raw bytes to a socket path from a fresh socket; in a child that first takes `uid`
// when uid is not -1 (the socket is connected before, as the folder is closed to others).
bool SendRaw(const std::string& path, const std::string& bytes, int uid = -1) {
  // The change of user cannot be undone, so it happens in a child. The child leaves by _exit,
  // which skips the exit handlers and buffered output it inherited from the test. Its codes 2, 3
  // and 4 tell a failed connect, user change and send apart.
  const pid_t child = fork();
  if (child == 0) {
    const int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) _exit(2);
    // The group goes first: once the user id is given up, the process may no longer change its
    // group.
    if (uid >= 0 && (setgid(uid) != 0 || setuid(uid) != 0)) _exit(3);
    _exit(send(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size()) ? 0 : 4);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A refused datagram reaches no listener, so the counter is polled: 500 rounds of 10 milliseconds,
// about five seconds. The counter runs over the life of the bus, so count is a total.
bool WaitRefused(const MessageBus& bus, std::uint64_t count) {
  for (int i = 0; i < 500 && bus.RefusedCount() < count; ++i) usleep(10000);
  return bus.RefusedCount() >= count;
}

}  // namespace

TEST(BusWire, RoundTripKeepsTextAndParameters) {
  // A negative lParam shows that the sign survives, while wParam is unsigned on both sides.
  const BusMessage in{"Reset Status bar messages", 192, -7};
  auto out = lh::msgbus::ParseMessage(lh::msgbus::EncodeMessage(in));
  ASSERT_TRUE(out);
  EXPECT_EQ(out->text, in.text);
  EXPECT_EQ(out->wParam, 192u);
  EXPECT_EQ(out->lParam, -7);
}

TEST(BusWire, RefusesMalformedDatagrams) {
  // One character more than a text may have; 255 are still accepted below.
  const std::string longText(256, 'a');
  const std::vector<std::string> bad = {
      "",
      "LHBUS/1\n",
      "LHBUS/2\n0\n0\nx",
      "lhbus/1\n0\n0\nx",
      "LHBUS/1\n0\n0\n",    // no text
      "LHBUS/1\n0\n0",      // no text line
      "LHBUS/1\n-1\n0\nx",  // wParam is unsigned
      "LHBUS/1\n+1\n0\nx",
      "LHBUS/1\n1x\n0\nx",
      "LHBUS/1\n0\n08\nx",  // one form only: no leading zeros
      "LHBUS/1\n00\n0\nx",
      "LHBUS/1\n0\n-0\nx",
      "LHBUS/1\n\n0\nx",
      "LHBUS/1\n0\n99999999999999999999\nx",  // beyond 64 bits
      "LHBUS/1\n0\n0\nline\nbreak",
      "LHBUS/1\n0\n0\ntab\there",
      std::string("LHBUS/1\n0\n0\nnul\0x", 18),
      "LHBUS/1\n0\n0\n" + longText,
  };
  // Each entry breaks one rule of the format. Numbers have a single spelling, so a plus sign, a
  // leading zero and a minus zero are refused although their value would be clear.
  for (const std::string& datagram : bad) {
    EXPECT_FALSE(lh::msgbus::ParseMessage(datagram)) << datagram;
  }
  EXPECT_TRUE(lh::msgbus::ParseMessage("LHBUS/1\n0\n0\n" + std::string(255, 'a')));
  // The encoder keeps the same limits as the parser, so a bus never sends a text that the others
  // would refuse.
  EXPECT_EQ(Wire(longText), "");
  EXPECT_EQ(Wire(""), "");
}

TEST(RegisteredMessages, NamesMatchWithoutRegardToCase) {
  using namespace lh::msgbus;
  EXPECT_TRUE(SameMessage(msg::kLockUserAccess, "LOCK everything from the user access"));
  EXPECT_FALSE(SameMessage(msg::kLockUserAccess, msg::kUnlockUserAccess));
  // Only case is ignored. A trailing space makes another message.
  EXPECT_FALSE(SameMessage("Ready ", "Ready"));
}

TEST(PrivateFolder, CreatedForTheUserAlone) {
  TempDir tmp;
  const std::string folder = tmp.Path() + "/bus";
  std::string error;
  ASSERT_TRUE(lh::msgbus::EnsurePrivateFolder(folder, &error)) << error;
  struct stat st {};
  ASSERT_EQ(stat(folder.c_str(), &st), 0);
  // The mode is compared as a whole: any bit for group or others would let other users at the
  // sockets.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A second console finds it as it is.
  EXPECT_TRUE(lh::msgbus::EnsurePrivateFolder(folder, &error)) << error;
}

TEST(PrivateFolder, RefusesOpenLinkedOrForeignFolders) {
  TempDir tmp;
  std::string error;
  const std::string open = tmp.Path() + "/open";
  mkdir(open.c_str(), 0700);
  // The mode given to mkdir is narrowed by the umask, so chmod sets the open one. The folder must
  // be refused as it stands, not quietly closed and used.
  chmod(open.c_str(), 0755);
  EXPECT_FALSE(lh::msgbus::EnsurePrivateFolder(open, &error));
  EXPECT_NE(error.find("open to other users"), std::string::npos) << error;

  // The target alone would pass every check, so the refusal below can only come from the link.
  const std::string real = tmp.Path() + "/real";
  mkdir(real.c_str(), 0700);
  const std::string link = tmp.Path() + "/link";
  ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
  EXPECT_FALSE(lh::msgbus::EnsurePrivateFolder(link, &error));

  const std::string file = tmp.Path() + "/file";
  std::ofstream(file) << "x";
  EXPECT_FALSE(lh::msgbus::EnsurePrivateFolder(file, &error));
  EXPECT_FALSE(lh::msgbus::EnsurePrivateFolder("relative/bus", &error));

  // Only root can give a folder away. The mode stays 0700, so ownership is the one thing wrong
  // with it, and the error text has to say so.
  if (geteuid() == 0) {
    const std::string foreign = tmp.Path() + "/foreign";
    mkdir(foreign.c_str(), 0700);
    ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
    EXPECT_FALSE(lh::msgbus::EnsurePrivateFolder(foreign, &error));
    EXPECT_NE(error.find("another user"), std::string::npos) << error;
  }
}

TEST(PrivateFolder, BusFolderUsesAPrivateRuntimeFolderElseTheUsersCache) {
  TempDir tmp;
  lh::test::ScopedEnv env;
  std::string error;
  const std::string run = tmp.Path() + "/run";
  mkdir(run.c_str(), 0700);
  env.Set("XDG_RUNTIME_DIR", run.c_str());
  env.Set("XDG_CACHE_HOME", (tmp.Path() + "/cache").c_str());
  env.Set("DISPLAY", ":7");
  // The display number becomes the last part of the path: ":7" gives x11-7.
  EXPECT_EQ(lh::msgbus::BusFolder(&error), run + "/lanterhold/x11-7") << error;

  // A runtime folder that others can enter is not trusted.
  chmod(run.c_str(), 0755);
  // The cache may lie on a home folder shared between machines, where a socket works only on its
  // own host, hence the host name in the path. The array is zeroed and gethostname gets one byte
  // less, so the name is always terminated.
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  EXPECT_EQ(lh::msgbus::BusFolder(&error), tmp.Path() + "/cache/lanterhold/bus-" + host + "/x11-7") << error;
  struct stat st {};
  // The folders on the way are created too, and the one above the bus folder must be just as
  // private.
  ASSERT_EQ(stat((tmp.Path() + "/cache/lanterhold").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(PrivateFolder, NoSharedFolderInTmpIsEverUsed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as other users";
  // The user whose consoles must reach each other, and the folder another user made first.
  const uid_t victim = 54321;
  const std::string planted = "/tmp/lanterhold-" + std::to_string(victim);
  // The result is not checked, as the folder may be left from an earlier run; the chown below
  // fails the test if there is none.
  mkdir(planted.c_str(), 0755);
  ASSERT_EQ(chown(planted.c_str(), lh::test::kNobody, lh::test::kNobody), 0);
  TempDir tmp;
  // Others may pass through this folder but not list it. Without that the other user could not
  // reach the cache inside, which belongs to it.
  chmod(tmp.Path().c_str(), 0711);
  const std::string cache = tmp.Path() + "/cache";
  mkdir(cache.c_str(), 0700);
  ASSERT_EQ(chown(cache.c_str(), victim, lh::test::kNobody), 0);

  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> env;
    std::string expectedStart;  // empty: no folder at all
  };
  const Case cases[] = {
      {"no runtime folder: the user's own cache",
       {{"XDG_CACHE_HOME", cache}, {"DISPLAY", ":3"}},
       cache + "/lanterhold/"},
      {"no runtime folder and no home: none", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The body returns text instead of using test macros: the folder when two buses could both
    // start in it, otherwise a reason. The checks are then made on that text out here.
    const std::string result = lh::test::RunAsUser(victim, c.env, [] {
      std::string error;
      const std::string folder = lh::msgbus::BusFolder(&error);
      if (folder.empty()) return "none: " + error;
      MessageBus one, two;
      if (!one.Start(folder, &error) || !two.Start(folder, &error)) return "cannot start: " + error;
      return folder;
    });
    if (c.expectedStart.empty()) {
      // Searching backwards from position 0 can match only at the start, so this asks whether the
      // result begins with the given text.
      EXPECT_EQ(result.rfind("none: ", 0), 0u) << result;
    } else {
      EXPECT_EQ(result.rfind(c.expectedStart, 0), 0u) << result;
    }
    EXPECT_EQ(result.find("/tmp/lanterhold"), std::string::npos) << result;
  }
  rmdir(planted.c_str());
}

TEST(PrivateFolder, OneBusPerDisplay) {
  TempDir tmp;
  lh::test::ScopedEnv env;
  chmod(tmp.Path().c_str(), 0700);
  env.Set("XDG_RUNTIME_DIR", tmp.Path().c_str());
  // Cleared so that DISPLAY alone decides between the cases.
  env.Set("WAYLAND_DISPLAY", nullptr);
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  // The screen after the dot does not count, and "unix:0" is the local display 0. The host does
  // count, so the same number on another host is another bus. No display at all still gives a
  // folder, a separate one.
  const Case cases[] = {
      {":0", ":0.0", true},
      {":0", "unix:0", true},
      {":0", ":1", false},
      {":0", "otherhost:0", false},
      {"otherhost:0", "otherhost:0.1", true},
      {":0", nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " and " + (c.b ? c.b : "no display"));
    std::string error;
    env.Set("DISPLAY", c.a);
    const std::string a = lh::msgbus::BusFolder(&error);
    ASSERT_FALSE(a.empty()) << error;
    env.Set("DISPLAY", c.b);
    const std::string b = lh::msgbus::BusFolder(&error);
    ASSERT_FALSE(b.empty()) << error;
    EXPECT_EQ(a == b, c.same) << a << " / " << b;
  }

  // A console of one display hears nothing a console of another display says.
  env.Set("DISPLAY", ":0");
  const std::string first = lh::msgbus::BusFolder(nullptr);
  env.Set("DISPLAY", ":1");
  const std::string second = lh::msgbus::BusFolder(nullptr);
  MessageBus sender, other;
  std::string error;
  ASSERT_TRUE(sender.Start(first, &error)) << error;
  ASSERT_TRUE(other.Start(second, &error)) << error;
  // Nobody else is in the first folder, so nothing is delivered although another bus is running.
  EXPECT_EQ(sender.Broadcast(BusMessage{"Lock everything from the user access", 0, 0}).delivered, 0);
}

TEST(MessageBus, BroadcastReachesOtherConsolesAndOwnListeners) {
  TempDir tmp;
  const std::string folder = tmp.Path() + "/bus";
  MessageBus a, b, c;
  std::string error;
  ASSERT_TRUE(a.Start(folder, &error)) << error;
  ASSERT_TRUE(b.Start(folder, &error)) << error;
  ASSERT_TRUE(c.Start(folder, &error)) << error;
  Recorder mainA, propsA, mainB, mainC;
  a.AddListener(&mainA);
  a.AddListener(&propsA);
  b.AddListener(&mainB);
  c.AddListener(&mainC);

  auto report = a.Broadcast({std::string(lh::msgbus::msg::kLockUserAccess), 0, 0});
  // Counts the other buses that were reached, not listeners: b and c make 2, while the two windows
  // of a are left out.
  EXPECT_EQ(report.delivered, 2);
  EXPECT_EQ(report.removed, 0);
  ASSERT_TRUE(mainB.WaitFor(1));
  ASSERT_TRUE(mainC.WaitFor(1));
  // Inside the sending console, every window has it once, at once; it does not come back.
  EXPECT_EQ(mainA.Messages().size(), 1u);
  EXPECT_EQ(propsA.Messages().size(), 1u);
  EXPECT_EQ(mainB.Messages()[0].text, lh::msgbus::msg::kLockUserAccess);

  b.Broadcast({"Reset Status bar messages", 193, 0});
  ASSERT_TRUE(mainA.WaitFor(2));
  ASSERT_TRUE(mainC.WaitFor(2));
  EXPECT_EQ(mainA.Messages()[1].wParam, 193u);
  // An echo would come late, so it gets 50 milliseconds to show up before the counts are checked.
  // Two is right for b as well: one message from a and its own.
  usleep(50000);
  EXPECT_EQ(mainA.Messages().size(), 2u);
  EXPECT_EQ(mainB.Messages().size(), 2u);
}

TEST(MessageBus, RemovedListenerHearsNothing) {
  TempDir tmp;
  MessageBus a, b;
  std::string error;
  ASSERT_TRUE(a.Start(tmp.Path() + "/bus", &error)) << error;
  ASSERT_TRUE(b.Start(tmp.Path() + "/bus", &error)) << error;
  Recorder gone, stays;
  b.AddListener(&gone);
  b.AddListener(&stays);
  b.RemoveListener(&gone);
  a.Broadcast({"Update the User Interface", 0, 0});
  // The second listener shows that the message did reach b, so an empty list in the first cannot
  // be put down to a lost datagram.
  ASSERT_TRUE(stays.WaitFor(1));
  EXPECT_TRUE(gone.Messages().empty());
}

TEST(MessageBus, WithoutAFolderDeliversInsideTheProcessOnly) {
  // Never started, so it has no socket and no folder. Its listeners still hear its own broadcasts,
  // which lets one console's windows talk to each other without the bus folder.
  MessageBus bus;
  Recorder listener;
  bus.AddListener(&listener);
  auto report = bus.Broadcast({"Update the User Interface", 0, 0});
  EXPECT_EQ(report.delivered, 0);
  EXPECT_EQ(listener.Messages().size(), 1u);
  // A text that cannot travel is not delivered anywhere.
  bus.Broadcast({"", 0, 0});
  EXPECT_EQ(listener.Messages().size(), 1u);
}

TEST(MessageBus, SocketsOfEndedConsolesAreRemoved) {
  TempDir tmp;
  const std::string folder = tmp.Path() + "/bus";
  MessageBus a;
  std::string error;
  ASSERT_TRUE(a.Start(folder, &error)) << error;
  // A console that died: its socket file is there, nobody is bound to it.
  const std::string stale = folder + "/99999-deadbeefdeadbeef.sock";
  {
    const int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, stale.c_str(), sizeof address.sun_path - 1);
    // Binding creates the socket file and closing the descriptor does not remove it. What is left
    // refuses connections, which is how a sender can tell it from a live console.
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    close(fd);
  }
  // Things that are not sockets of ours are left alone.
  const std::string notSocket = folder + "/note.sock";
  std::ofstream(notSocket) << "x";
  const std::string other = folder + "/readme.txt";
  std::ofstream(other) << "x";

  MessageBus b;
  ASSERT_TRUE(b.Start(folder, &error)) << error;
  Recorder listener;
  b.AddListener(&listener);
  // The sender cleans up as it goes: of the two sockets it finds, b takes the message and the dead
  // one is removed.
  auto report = a.Broadcast({"Update the User Interface", 0, 0});
  EXPECT_EQ(report.delivered, 1);
  EXPECT_EQ(report.removed, 1);
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(notSocket));
  EXPECT_TRUE(fs::exists(other));
  ASSERT_TRUE(listener.WaitFor(1));

  // A stopped console takes its socket with it.
  const std::string bPath = b.SocketPath();
  b.Stop();
  EXPECT_FALSE(fs::exists(bPath));
  EXPECT_EQ(a.Broadcast({"Update the User Interface", 0, 0}).delivered, 0);
}

TEST(MessageBus, TakesMessagesFromTheSameUserOnly) {
  TempDir tmp;
  MessageBus bus;
  std::string error;
  ASSERT_TRUE(bus.Start(tmp.Path() + "/bus", &error)) << error;
  Recorder listener;
  bus.AddListener(&listener);

  ASSERT_TRUE(SendRaw(bus.SocketPath(), Wire("Lock everything from the user access")));
  ASSERT_TRUE(listener.WaitFor(1));

  // Same user, but not a message.
  ASSERT_TRUE(SendRaw(bus.SocketPath(), "hello"));
  EXPECT_TRUE(WaitRefused(bus, 1));

  // The part above needs no rights and has already run by now. Only root can take another user's
  // id in the child.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to send as another user";
  ASSERT_TRUE(SendRaw(bus.SocketPath(), Wire("Unlock everything which is locked"), 65534));
  EXPECT_TRUE(WaitRefused(bus, 2));
  // A message of the same user after it still comes through: the stranger's was dropped.
  ASSERT_TRUE(SendRaw(bus.SocketPath(), Wire("Update the User Interface")));
  // The socket hands over datagrams in the order they were sent. When the last one is there, the
  // stranger's has been dealt with, and it would be at index 1 had it been let through.
  ASSERT_TRUE(listener.WaitFor(2));
  const auto messages = listener.Messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1].text, "Update the User Interface");
}
