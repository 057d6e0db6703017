// Reads and writes a 32 MiB file from tftpd-hpa with our client, tftp-hpa's tftp and curl,
// all at 512-byte blocks without options, each in a pair of network namespaces of its own:
//   client 10.7.0.2  <->  tftpd-hpa 10.7.0.1:69
// Usage (root): bench_tftp [rounds]   Prints the best and median time of each.
#include "netns.hpp"
#include "process.hpp"
#include "tftp_client.hpp"

#include <sys/stat.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace lh::test;
using Clock = std::chrono::steady_clock;

namespace {

// Runs three TFTP clients through the same pair of transfers and compares their times. Each client
// is a Runner with one function to read and one to write; main times them in turn against a single
// server and puts the seconds into the Figures of the same index. A time is kept only after the
// transferred file was found equal to the content generated at the start, and the first mismatch
// ends the program. The order of the runners matters, since the closing ratio takes index 0 as
// ours and 1 and 2 as the others.
constexpr std::size_t kFileSize = 32u << 20;
constexpr const char* kServer = "10.7.0.1";

// A file that is missing or can't be opened yields an empty string, which then fails the
// comparison with the content.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Both functions block until the transfer is over and return true on success. The remote path is
// as the client names it, below the server's root.
struct Runner {
  std::string name;
  std::function<bool(const std::string& local)> read;  // the backup file into local
  std::function<bool(const std::string& local, const std::string& remote)> write;
};

struct Figures {
  std::vector<double> read, write;
};

// Needs at least one value; main makes sure of that by running at least one round.
double Best(std::vector<double> v) { return *std::min_element(v.begin(), v.end()); }
// With an even count it takes the upper of the two middle values: 1, 2, 3, 4 gives 3.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (!IsRoot()) {
    std::fprintf(stderr, "bench_tftp: needs root (network namespaces)\n");
    return 1;
  }
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;

  Topology topo;
  NetNs& srv = topo.AddNs("bsrv");
  NetNs& cli = topo.AddNs("bcli");
  topo.AddVeth(srv, {"eth0", "", "10.7.0.1/24"}, cli, {"eth0", "", "10.7.0.2/24"});
  const std::string base = topo.TempDir();
  const std::string root = base + "/root";
  const std::string work = base + "/client";
  // Opening an ofstream creates no directories, so the tree has to exist before the backup file is
  // written. The empty entry is the root itself, and /home receives the uploads.
  for (const char* sub : {"", "/usr/etc/config", "/home"}) std::filesystem::create_directories(root + sub);
  std::filesystem::create_directories(work);

  std::string content(kFileSize, '\0');
  // The fixed seed gives the same bytes in every run, and random content makes a lost, repeated or
  // swapped block show in the comparison.
  std::mt19937 gen(1);
  for (auto& c : content) c = static_cast<char>(gen() & 0xFF);
  const std::string remoteFile = root + kTftpBackupFile;
  const std::string source = work + "/source.bin";
  // The temporary stream is closed at the end of the statement, so the file is complete before the
  // server starts.
  std::ofstream(remoteFile, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
  std::ofstream(source, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));

  // With --secure the server takes request paths relative to root, so /home/up-0.bin lands in root
  // + that path. --create is needed because main removes the uploaded file before each write.
  topo.Keep(srv.Spawn({"in.tftpd", "--foreground", "--address", "10.7.0.1:69", "--secure", "--create", "--permissive",
                       "--user", "root", root},
                      base + "/tftpd.log"));
  // Waits until a UDP socket is bound to port 69, trying up to 100 times with 20 ms between, about
  // 2 s plus the time ss takes.
  for (int i = 0; i < 100; ++i) {
    std::string out;
    srv.Run({"ss", "-Hlun", "sport = :69"}, &out);
    if (!out.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

  const std::chrono::milliseconds limit(120000);
  std::vector<Runner> runners = {
      {"lanterhold CTFTPClient",
       [&](const std::string& local) {
         // On Linux a network namespace belongs to a thread, so the client's is entered on a new
         // one and main stays where it is. A deferred launch would run on main's own thread; get()
         // waits for the result.
         return std::async(std::launch::async,
                           [&] {
                             NsGuard in(cli);
                             TftpTimings t;
                             t.readLimit = limit;
                             CTFTPClient c(t);
                             // The transfer loop runs only if the start was accepted; a refused
                             // start counts as a failed read.
                             return c.StartRead(kServer, local.c_str(), kFileSize) == CTFTPClient::kContinue &&
                                    RunTftpTransfer(c) == CTFTPClient::kFinished;
                           })
             .get();
       },
       [&](const std::string& local, const std::string& remote) {
         return std::async(std::launch::async,
                           [&] {
                             NsGuard in(cli);
                             CTFTPClient c;
                             return c.StartWrite(kServer, local.c_str(), remote.c_str()) == CTFTPClient::kContinue &&
                                    RunTftpTransfer(c) == CTFTPClient::kFinished;
                           })
             .get();
       }},
      {"tftp-hpa tftp",
       [&](const std::string& local) {
         // The measured time includes starting the process, and exit code 0 alone isn't trusted:
         // main compares the file afterwards.
         return Run(cli.Wrap({"tftp", "-m", "binary", kServer, "-c", "get", kTftpBackupFile, local}), nullptr, limit) ==
                0;
       },
       [&](const std::string& local, const std::string& remote) {
         return Run(cli.Wrap({"tftp", "-m", "binary", kServer, "-c", "put", local, remote}), nullptr, limit) == 0;
       }},
      {"curl",
       [&](const std::string& local) {
         return Run(cli.Wrap({"curl", "--tftp-no-options", "-sS", "-o", local,
                              std::string("tftp://") + kServer + kTftpBackupFile}),
                    nullptr, limit) == 0;
       },
       [&](const std::string& local, const std::string& remote) {
         return Run(cli.Wrap(
                        {"curl", "--tftp-no-options", "-sS", "-T", local, std::string("tftp://") + kServer + remote}),
                    nullptr, limit) == 0;
       }},
  };

  std::vector<Figures> figures(runners.size());
  for (int round = 0; round < rounds; ++round) {
    // Each round starts with another client, so no one always runs first.
    for (std::size_t k = 0; k < runners.size(); ++k) {
      // With three runners, round 0 goes 0, 1, 2 and round 1 goes 1, 2, 0. i stays the runner's
      // own index, so its figures and file names don't move with the order.
      const std::size_t i = (k + static_cast<std::size_t>(round)) % runners.size();
      const std::string local = work + "/read-" + std::to_string(i) + ".bin";
      // A copy left from an earlier round would pass the comparison even if this read wrote
      // nothing.
      std::filesystem::remove(local);
      auto start = Clock::now();
      const bool readOk = runners[i].read(local);
      const double readTime = std::chrono::duration<double>(Clock::now() - start).count();
      if (!readOk || ReadAll(local) != content) {
        std::fprintf(stderr, "%s: read failed or file differs\n", runners[i].name.c_str());
        return 1;
      }
      const std::string remote = "/home/up-" + std::to_string(i) + ".bin";
      std::filesystem::remove(root + remote);
      start = Clock::now();
      const bool writeOk = runners[i].write(source, remote);
      const double writeTime = std::chrono::duration<double>(Clock::now() - start).count();
      // The pause lies outside the measured time and gives the server a moment to finish its file
      // before it is read back.
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      if (!writeOk || ReadAll(root + remote) != content) {
        std::fprintf(stderr, "%s: write failed or file differs\n", runners[i].name.c_str());
        return 1;
      }
      figures[i].read.push_back(readTime);
      figures[i].write.push_back(writeTime);
    }
  }

  std::printf("TFTP, 32 MiB (65536 blocks of 512 bytes, block numbers wrap), tftpd-hpa in a namespace, %d rounds\n",
              rounds);
  std::printf("%-24s %12s %12s %12s %12s\n", "client", "read best", "read median", "write best", "write median");
  for (std::size_t i = 0; i < runners.size(); ++i) {
    std::printf("%-24s %11.3fs %11.3fs %11.3fs %11.3fs\n", runners[i].name.c_str(), Best(figures[i].read),
                Median(figures[i].read), Best(figures[i].write), Median(figures[i].write));
  }
  // The faster other client is chosen separately for reading and writing. With medians of 2.0 s
  // for ours and 2.5 s and 4.0 s for the others, the ratio is 2.0 / 2.5 = 0.80.
  const double fastestRead = std::min(Median(figures[1].read), Median(figures[2].read));
  const double fastestWrite = std::min(Median(figures[1].write), Median(figures[2].write));
  std::printf("ours / fastest other (median): read %.2f, write %.2f (1.00 or less meets the goal)\n",
              Median(figures[0].read) / fastestRead, Median(figures[0].write) / fastestWrite);
  return 0;
}
