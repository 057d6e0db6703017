// Debian's vsftpd for tests: anonymous, read-only, in the foreground inside a namespace, every
// command it receives in its log.
#pragma once

#include "core_test_util.hpp"
#include "netns.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <sys/stat.h>

namespace lh::console::test {

// Runs a real vsftpd as a child process inside a network namespace, so FTP client code can be
// tested against a genuine server. The constructor lays out the folders, Serve puts files below
// the root, and Start writes the configuration, spawns the server and returns once port 21 has a
// listener. Log then reads back the commands that the server received.
class VsftpdServer {
 public:
  // base: a folder of the test; the server's files go below base/root.
  explicit VsftpdServer(std::string base) : base_(std::move(base)), root_(base_ + "/root") {
    chmod(base_.c_str(), 0755);
    // The empty entry creates the root itself. The chmod is explicit because create_directories
    // obeys the umask, and the anonymous session reads these folders as another user.
    for (const char* sub : {"", "/html", "/html/ini", "/docs"}) {
      std::filesystem::create_directories(root_ + sub);
      chmod((root_ + sub).c_str(), 0755);
    }
    std::filesystem::create_directories(base_ + "/chroot-empty");
  }
  const std::string& Root() const { return root_; }
  void Serve(const std::string& name, const std::string& content) const {
    // The name needs its leading slash because it is joined directly: "/docs/a.txt" lands in
    // base/root/docs/a.txt.
    WriteFile(root_ + name, content);
    chmod((root_ + name).c_str(), 0644);
  }
  // Listens on address:21 in ns; portEnable off refuses active transfers.
  void Start(const lh::test::NetNs& ns, const std::string& address, bool portEnable = true) {
    const std::string conf = base_ + "/vsftpd.conf";
    // Commands are logged by log_ftp_protocol only while xferlog_std_format is off, so these two
    // settings belong together.
    WriteFile(conf, "listen=YES\nlisten_ipv6=NO\nlisten_address=" + address +
                        "\nbackground=NO\nanonymous_enable=YES\nlocal_enable=NO\nwrite_enable=NO\n"
                        "no_anon_password=YES\nanon_root=" +
                        root_ + "\nsecure_chroot_dir=" + base_ +
                        "/chroot-empty\nconnect_from_port_20=YES\nseccomp_sandbox=NO\nisolate=NO\n"
                        "isolate_network=NO\nxferlog_enable=YES\nxferlog_std_format=NO\nlog_ftp_protocol=YES\n"
                        "vsftpd_log_file=" +
                        base_ + "/vsftpd.log\nport_enable=" + (portEnable ? "YES" : "NO") + "\n");
    process_ = ns.Spawn({"vsftpd", conf}, base_ + "/vsftpd.out");
    // Polls up to 200 times with 10 ms pauses, roughly two seconds plus the runs of ss. The -H
    // option drops the heading, so empty output means that nothing listens yet.
    for (int i = 0; i < 200; ++i) {
      std::string out;
      ns.Run({"ss", "-Hltn", "sport = :21"}, &out);
      if (!out.empty()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // FAIL returns from this function only; the calling test goes on unless it checks for a fatal
    // failure.
    FAIL() << "vsftpd did not listen: " << ReadFile(base_ + "/vsftpd.out");
  }
  void Stop() { process_ = lh::test::Process(); }
  std::string Log() const { return ReadFile(base_ + "/vsftpd.log"); }

 private:
  std::string base_, root_;
  lh::test::Process process_;
};

}  // namespace lh::console::test
