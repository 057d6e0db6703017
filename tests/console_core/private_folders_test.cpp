// The console's private folders (data, certificate keys) against folders, files and links
// another user made first, and without a home folder.
#include "core/base/console_helpers.hpp"
#include "core/net/cert_pin_store.hpp"
#include "core/table/device_table.hpp"
#include "core/table/session_file.hpp"
#include "core_test_util.hpp"

#include "other_user.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <filesystem>
#include <functional>

namespace lh::console::test {
namespace {

using lh::test::ScopedEnv;
constexpr uid_t kOtherUser = lh::test::kNobody;
const std::string kPin(64, 'a');

// What another user can leave where the console's folder belongs.
struct Planted {
  const char* what;
  std::function<void(const std::string&)> make;  // makes the thing at the path
  bool usable;
  bool needsRoot;
};

std::vector<Planted> PlantedFolders() {
  return {
      {"nothing there: made for the user", [](const std::string&) {}, true, false},
      {"the user's own private folder", [](const std::string& p) { mkdir(p.c_str(), 0700); }, true, false},
      {"a folder of another user",
       [](const std::string& p) {
         mkdir(p.c_str(), 0700);
         ASSERT_EQ(chown(p.c_str(), kOtherUser, kOtherUser), 0);
       },
       false, true},
      {"a folder open to others",
       [](const std::string& p) {
         mkdir(p.c_str(), 0700);
         chmod(p.c_str(), 0777);
       },
       false, false},
      {"a link to a private folder",
       [](const std::string& p) {
         mkdir((p + ".real").c_str(), 0700);
         ASSERT_EQ(symlink((p + ".real").c_str(), p.c_str()), 0);
       },
       false, false},
      {"a file", [](const std::string& p) { WriteFile(p, "x"); }, false, false},
  };
}

TEST(PrivateFolders, DataAndKeyFoldersAreUsedOnlyWhenTheUsersOwnAndClosed) {
  for (const Planted& c : PlantedFolders()) {
    SCOPED_TRACE(c.what);
    if (c.needsRoot && geteuid() != 0) continue;
    TempDir dir;
    ScopedEnv env;
    env.Set("XDG_DATA_HOME", dir.Path().c_str());
    const std::string data = dir.File("lanterhold");
    c.make(data);
    std::string error;
    const std::string pins = DefaultCertPinFolder(&error);
    if (c.usable) {
      EXPECT_EQ(pins, data + "/certificate-keys") << error;
      EXPECT_EQ(PrivateDataFolder(&error), data) << error;
      struct stat st {};
      ASSERT_EQ(lstat(pins.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0700u);
    } else {
      EXPECT_EQ(pins, "");
      EXPECT_EQ(PrivateDataFolder(&error), "");
      EXPECT_NE(error.find(data), std::string::npos) << error;
    }
  }
}

TEST(PrivateFolders, AKeyPlantedInAFolderOthersCouldWriteIsNotTrusted) {
  struct Case {
    const char* what;
    std::function<void(const std::string&)> spoil;
    bool needsRoot;
  };
  const Case cases[] = {
      {"the key folder belongs to another user",
       [](const std::string& p) { ASSERT_EQ(chown(p.c_str(), kOtherUser, kOtherUser), 0); }, true},
      {"the key folder is open to others", [](const std::string& p) { chmod(p.c_str(), 0777); }, false},
      {"the key folder is a link",
       [](const std::string& p) {
         ASSERT_EQ(rename(p.c_str(), (p + ".real").c_str()), 0);
         ASSERT_EQ(symlink((p + ".real").c_str(), p.c_str()), 0);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needsRoot && geteuid() != 0) continue;
    TempDir dir;
    const std::string folder = dir.File("keys");
    CertPinStore store(folder);
    ASSERT_EQ(store.Check("192.0.2.7", 443, kPin), CertPinStore::Verdict::FirstUse);
    c.spoil(folder);
    EXPECT_EQ(store.Check("192.0.2.7", 443, kPin), CertPinStore::Verdict::Error);
    EXPECT_EQ(store.Stored("192.0.2.7", 443), "");
  }
}

TEST(PrivateFolders, TheProgramFolderHoldsDataOnlyWhenNobodyElseMayWriteIt) {
  struct Case {
    const char* what;
    mode_t mode;
    bool link;
    bool usable;
  } cases[] = {
      {"closed to others", 0700, false, true},       {"readable by all", 0755, false, true},
      {"writable by its group", 0775, false, false}, {"writable by its group only", 0770, false, false},
      {"writable by all", 0757, false, false},       {"a link to a closed folder", 0700, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string real = dir.File("program");
    ASSERT_EQ(mkdir(real.c_str(), 0700), 0);
    ASSERT_EQ(chmod(real.c_str(), c.mode), 0);
    std::string folder = real;
    if (c.link) {
      folder = dir.File("link");
      ASSERT_EQ(symlink(real.c_str(), folder.c_str()), 0);
    }
    EXPECT_EQ(IsOwnWritableFolder(folder), c.usable);
  }
}

// In a folder the group may write, another member of the group moves the key folder aside so
// that the next key would be taken as a first one: no key is trusted from such a place.
TEST(PrivateFolders, AKeyFolderInAFolderTheGroupMayWriteIsNotUsed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another member of the group";
  TempDir dir;
  const std::string program = dir.File("program");
  ASSERT_EQ(mkdir(program.c_str(), 0700), 0);
  const std::string folder = program + "/certificate-keys";
  CertPinStore store(folder);
  ASSERT_EQ(store.Check("192.0.2.7", 443, kPin), CertPinStore::Verdict::FirstUse);
  // The program folder is shared with a group the other user belongs to.
  ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
  ASSERT_EQ(chown(program.c_str(), geteuid(), kOtherUser), 0);
  ASSERT_EQ(chmod(program.c_str(), 0770), 0);
  const std::string moved = lh::test::RunAsUser(kOtherUser, {}, [&] {
    return rename(folder.c_str(), (program + "/old-keys").c_str()) == 0 ? std::string("moved") : std::string("not");
  });
  ASSERT_EQ(moved, "moved");
  const std::string attacker(64, 'b');
  EXPECT_EQ(CertPinStore(folder).Check("192.0.2.7", 443, attacker), CertPinStore::Verdict::Error);
  EXPECT_EQ(store.Check("192.0.2.7", 443, attacker), CertPinStore::Verdict::Error);
  EXPECT_EQ(store.Stored("192.0.2.7", 443), "");
}

// Spoils a folder (the path given, plus `below`) by giving it to group gid with mode.
std::function<void(const std::string&)> GroupWritable(std::string below, gid_t gid, mode_t mode) {
  return [=](const std::string& path) {
    ASSERT_EQ(chown((path + below).c_str(), geteuid(), gid), 0);
    ASSERT_EQ(chmod((path + below).c_str(), mode), 0);
  };
}

// Every folder from the home folder (or "/") down to the keys is checked, not only the one that
// holds the key folder: whoever may rename an entry of any of them can put a folder of their
// own in the place of the keys. The refusal names the folder at fault.
TEST(PrivateFolders, EveryFolderOnTheWayToTheKeysIsChecked) {
  struct Case {
    const char* what;
    const char* spoiled;  // below the test's folder; "" when the way is sound
    std::function<void(const std::string&)> spoil;
    const char* why;
    bool needsRoot;
  };
  const Case cases[] = {
      {"a private way", "", [](const std::string&) {}, "", false},
      {"the home folder writable by its group", "home", GroupWritable("", kOtherUser, 0770),
       " may be written by other users", true},
      {"a folder inside the home writable by the user's own group", "", GroupWritable("/home/.local", getegid(), 0770),
       "", false},
      {"a folder inside the home writable by all", "home/.local", [](const std::string& p) { chmod(p.c_str(), 0777); },
       " may be written by other users", false},
      {"a folder inside the home is a link", "home/.local/share",
       [](const std::string& p) {
         ASSERT_EQ(rename(p.c_str(), (p + ".real").c_str()), 0);
         ASSERT_EQ(symlink((p + ".real").c_str(), p.c_str()), 0);
       },
       " is a link or not a folder", false},
      {"a folder inside the home belongs to another user", "home/.local",
       [](const std::string& p) { ASSERT_EQ(chown(p.c_str(), kOtherUser, kOtherUser), 0); }, " belongs to another user",
       true},
      {"a folder outside the home writable by its group", "outside", GroupWritable("", kOtherUser, 0775),
       " may be written by other users", true},
      {"a sticky folder outside the home writable by all", "",
       [](const std::string& top) { chmod((top + "/outside").c_str(), 01777); }, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needsRoot && geteuid() != 0) continue;
    TempDir dir;
    const std::string top = dir.Path().string();
    ScopedEnv env;
    env.Set("HOME", (top + "/home").c_str());
    const std::string inHome = top + "/home/.local/share/lanterhold/certificate-keys";
    const std::string outside = top + "/outside/lanterhold/certificate-keys";
    for (const std::string& keys : {inHome, outside}) {
      std::filesystem::create_directories(keys);
      for (std::string p = keys; p != top; p = p.substr(0, p.rfind('/'))) chmod(p.c_str(), 0700);
    }
    // Both key folders hold a key before the way is spoiled.
    for (const std::string& keys : {inHome, outside})
      ASSERT_EQ(CertPinStore(keys).Check("192.0.2.7", 443, kPin), CertPinStore::Verdict::FirstUse);
    c.spoil(c.spoiled[0] ? top + "/" + c.spoiled : top);
    const std::string other(64, 'b');
    for (const std::string& keys : {inHome, outside}) {
      SCOPED_TRACE(keys);
      const std::string spoiled = top + "/" + c.spoiled;
      const bool onTheWay = c.spoiled[0] && keys.rfind(spoiled + "/", 0) == 0;
      CertPinStore store(keys);
      std::string problem;
      if (!onTheWay) {
        EXPECT_EQ(store.Stored("192.0.2.7", 443, &problem), kPin) << problem;
        EXPECT_EQ(store.Check("192.0.2.7", 443, other), CertPinStore::Verdict::Mismatch);
        continue;
      }
      EXPECT_EQ(store.Stored("192.0.2.7", 443, &problem), "");
      EXPECT_EQ(problem, spoiled + c.why);
      problem.clear();
      EXPECT_EQ(store.Check("192.0.2.8", 443, other, &problem), CertPinStore::Verdict::Error);
      EXPECT_EQ(problem, spoiled + c.why);
    }
  }
}

// The attack the check is for: the user's data folder is shared with a group; a member of the
// group moves the console's folder aside and puts a folder of theirs in its place. A console
// that has read no key yet would make a fresh key folder there and trust the next key as a
// first one. It trusts nothing, and says which folder is at fault.
TEST(PrivateFolders, AKeyFolderMovedAsideHigherUpIsNotMadeAfresh) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another member of the group";
  struct Case {
    const char* what;
    // Run as the other user once the console's folder is moved aside; false when it failed.
    std::function<bool(const std::string& place, const std::string& theirs)> putInPlace;
  };
  const Case cases[] = {
      {"moved aside", [](const std::string&, const std::string&) { return true; }},
      {"moved aside, a link to a folder of theirs in its place",
       [](const std::string& place, const std::string& theirs) { return symlink(theirs.c_str(), place.c_str()) == 0; }},
      {"moved aside, a folder of theirs in its place",
       [](const std::string& place, const std::string&) {
         return mkdir(place.c_str(), 0777) == 0 && chmod(place.c_str(), 0777) == 0;
       }},
  };
  const std::string attacker(64, 'b');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string top = dir.Path().string();
    const std::string home = top + "/home";
    const std::string data = home + "/.local/share";
    const std::string keys = data + "/lanterhold/certificate-keys";
    std::filesystem::create_directories(keys);
    for (const std::string& p : {top, home, home + "/.local"}) chmod(p.c_str(), 0755);
    chmod(keys.c_str(), 0700);
    ScopedEnv env;
    env.Set("HOME", home.c_str());
    env.Set("XDG_DATA_HOME", data.c_str());
    ASSERT_EQ(CertPinStore(keys).Check("192.0.2.7", 443, kPin), CertPinStore::Verdict::FirstUse);
    // The data folder is shared with a group the other user belongs to.
    ASSERT_EQ(chown(data.c_str(), geteuid(), kOtherUser), 0);
    ASSERT_EQ(chmod(data.c_str(), 0770), 0);
    // A folder of the other user's, open to all.
    const std::string theirs = top + "/theirs";
    ASSERT_EQ(mkdir(theirs.c_str(), 0777), 0);
    ASSERT_EQ(chmod(theirs.c_str(), 0777), 0);
    ASSERT_EQ(chown(theirs.c_str(), kOtherUser, kOtherUser), 0);
    const std::string done = lh::test::RunAsUser(kOtherUser, {}, [&] {
      if (rename((data + "/lanterhold").c_str(), (data + "/old").c_str()) != 0) return std::string("not moved");
      return std::string(c.putInPlace(data + "/lanterhold", theirs) ? "moved" : "not in place");
    });
    ASSERT_EQ(done, "moved");
    // A new console, before it has read a key.
    CertPinStore store(keys);
    std::string problem;
    EXPECT_EQ(store.Check("192.0.2.7", 443, attacker, &problem), CertPinStore::Verdict::Error);
    EXPECT_EQ(problem, data + " may be written by other users");
    EXPECT_EQ(store.Check("192.0.2.7", 443, attacker), CertPinStore::Verdict::Error);
    EXPECT_EQ(store.Stored("192.0.2.7", 443), "");
    struct stat st {};
    EXPECT_NE(lstat(store.PathFor("192.0.2.7", 443).c_str(), &st), 0) << "a key was pinned in the new place";
    EXPECT_NE(lstat((theirs + "/certificate-keys").c_str(), &st), 0) << "a key folder was made in theirs";
  }
}

// A folder on the way that its group may write is safe only when the group is the user's alone.
// An account that holds the group as its primary group is not listed among the group's
// members, yet may rename the key folder aside as well as a listed member: the user's next run
// would then take the next key as a first one. Accounts come from a database of the test's own,
// read through the real lookups.
TEST(PrivateFolders, AGroupIsTheUsersOwnOnlyWhenNoOtherAccountIsInIt) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for an account database of the test's own";
  const std::string alice = "root:x:0:0::/root:/bin/sh\nalice:x:2000:2000::/nonexistent:/bin/sh\n";
  struct Case {
    const char* what;
    std::string passwd, group;
    bool own;
  };
  const Case cases[] = {
      {"nobody else in the group", alice + "bob:x:2001:2001::/nonexistent:/bin/sh\n", "alice:x:2000:\nbob:x:2001:\n",
       true},
      {"only the user listed in it", alice + "bob:x:2001:2001::/nonexistent:/bin/sh\n",
       "alice:x:2000:alice\nbob:x:2001:\n", true},
      {"another name of the user's own uid holds it as primary group",
       alice + "alias:x:2000:2000::/nonexistent:/bin/sh\nbob:x:2001:2001::/nonexistent:/bin/sh\n",
       "alice:x:2000:\nbob:x:2001:\n", true},
      {"another account holds it as primary group", alice + "bob:x:2001:2000::/nonexistent:/bin/sh\n",
       "alice:x:2000:\n", false},
      {"another account listed in it", alice + "bob:x:2001:2001::/nonexistent:/bin/sh\n",
       "alice:x:2000:bob\nbob:x:2001:\n", false},
  };
  const std::string attacker(64, 'b');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string top = dir.Path().string();
    const std::string shared = top + "/shared";
    const std::string keys = shared + "/lanterhold/certificate-keys";
    std::filesystem::create_directories(keys);
    for (const std::string& p : {shared, shared + "/lanterhold", keys}) {
      ASSERT_EQ(chown(p.c_str(), 2000, 2000), 0);
      ASSERT_EQ(chmod(p.c_str(), 0700), 0);
    }
    ASSERT_EQ(chmod(top.c_str(), 0755), 0);
    const std::string accounts = top + "/accounts";
    ASSERT_EQ(mkdir(accounts.c_str(), 0700), 0);
    const auto verdict = [](CertPinStore::Verdict v, const std::string& problem) {
      static const char* const names[] = {"first use", "match", "mismatch", "error"};
      return std::string(names[static_cast<int>(v)]) + (problem.empty() ? "" : ": " + problem);
    };
    const std::string seen = lh::test::WithAccounts(accounts, c.passwd, c.group, [&] {
      // The user pins a key while the folder is still closed, then opens it to the group.
      std::string text = lh::test::RunAsAccount(
          "alice", [&] { return verdict(CertPinStore(keys).Check("192.0.2.7", 443, kPin), ""); });
      if (chmod(shared.c_str(), 0775) != 0) return std::string("cannot open the folder");
      if (!c.own) {
        text += "; " + lh::test::RunAsAccount("bob", [&] {
                  return rename((shared + "/lanterhold").c_str(), (shared + "/old").c_str()) == 0
                             ? std::string("moved")
                             : std::string("not moved");
                });
      }
      // The user's next run.
      text += "; " + lh::test::RunAsAccount("alice", [&] {
                std::string problem;
                CertPinStore store(keys);
                const CertPinStore::Verdict v = store.Check("192.0.2.7", 443, attacker, &problem);
                return verdict(v, problem);
              });
      return text;
    });
    EXPECT_EQ(seen,
              c.own ? "first use; mismatch" : "first use; moved; error: " + shared + " may be written by other users");
  }
}

// Once the console has met keys, a key folder that vanished is not made again: the next key
// would otherwise pass as a first one.
TEST(PrivateFolders, AVanishedKeyFolderIsNotMadeAgainWhileKeysAreKnown) {
  TempDir dir;
  const std::string folder = dir.File("keys");
  const std::string other(64, 'b');
  struct Case {
    const char* what;
    std::function<void(CertPinStore&)> meet;  // how this run came to know a key
  } cases[] = {
      {"a key pinned",
       [](CertPinStore& s) { ASSERT_EQ(s.Check("192.0.2.9", 443, kPin), CertPinStore::Verdict::FirstUse); }},
      {"a key matched",
       [](CertPinStore& s) { ASSERT_EQ(s.Check("192.0.2.7", 443, kPin), CertPinStore::Verdict::Match); }},
      {"a key read", [](CertPinStore& s) { ASSERT_EQ(s.Stored("192.0.2.7", 443), kPin); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(folder);
    ASSERT_EQ(CertPinStore(folder).Check("192.0.2.7", 443, kPin), CertPinStore::Verdict::FirstUse);  // a run before
    CertPinStore store(folder);
    c.meet(store);
    ASSERT_EQ(rename(folder.c_str(), (folder + ".aside").c_str()), 0);
    EXPECT_EQ(store.Check("192.0.2.7", 443, other), CertPinStore::Verdict::Error);
    EXPECT_EQ(store.Check("192.0.2.8", 443, other), CertPinStore::Verdict::Error);
    EXPECT_FALSE(std::filesystem::exists(folder));
    std::filesystem::remove_all(folder + ".aside");
  }
  // A store that has met no key yet (a new run) makes the folder as before.
  CertPinStore fresh(folder);
  EXPECT_EQ(fresh.Check("192.0.2.7", 443, other), CertPinStore::Verdict::FirstUse);
}

TEST(PrivateFolders, WithoutAHomeNothingIsKeptRatherThanKeptInTmp) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run as a user without a home";
  // nobody's home does not exist; the program folder is not nobody's.
  const std::string result = lh::test::RunAsUser(kOtherUser, {}, [] {
    std::string text = "data=" + GetProgramPath("LTHDCfg.ini") + ";pins=" + DefaultCertPinFolder() + ";";
    CUIStruct table;
    table.AddFolderNode("ROOT", "F");
    text += "saved=" + std::to_string(table.SaveSession(GetProgramPath(kDefaultSessionName)));
    return text;
  });
  EXPECT_EQ(result, "data=;pins=;saved=0");
}

}  // namespace
}  // namespace lh::console::test
