// Times of the console core's files:
//  - load and save of a 512-row session;
//  - 1,000 entries appended to an event log that already holds 10 MB, each set against one
//    sequential write of a file of the log's size (the cost an entry should not exceed);
//  - a 64 MiB device reply of "]" converted for the console and back into a file's block and a
//    write body, each set against one copy of the reply (the conversions must stay linear);
//  - the "<html>" markers taken out of a 64 MiB reply (the reply cap) made of nothing else;
//  - the firmware upload's search through packages whose end record claims more items than
//    they hold (2^31-1 over one, 65,535 over 2,000);
//  - a 2 MB documentation catalogue opened and every list of it filled, as the dialog does;
//  - device configuration files read as Load Configuration reads them: the memory after one
//    key of each of six 16 MiB files, and the time and peak memory of a 64 MiB file of blank
//    lines (and one of short lines) read for one key and loaded (its two reads).
// Usage: console_core_bench [folder [part]]   (folder: default a new folder under /tmp; part: one
// of session, log, conversions, packages, catalogue, dc to run that part alone)
#include "core/base/console_helpers.hpp"
#include "core/deviceserver/dc_file.hpp"
#include "core/deviceserver/device_server_config.hpp"
#include "core/files/app_settings.hpp"
#include "core/files/doc_catalog.hpp"
#include "core/files/firmware_package.hpp"
#include "core/files/profile_file.hpp"
#include "core/net/http_session.hpp"
#include "core/table/device_table.hpp"

#include "ini/atomic_file.hpp"
#include "memory_use.hpp"
#include "process.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
using lh::console::AppSettings;
using lh::console::CProfileFile;
using lh::console::CUIStruct;
using lh::console::DeviceRecord;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Stats {
  double median, mean, max;
};

Stats Summarise(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  double sum = 0;
  for (double x : v) sum += x;
  return {v[v.size() / 2], sum / static_cast<double>(v.size()), v.back()};
}

void FillTable(CUIStruct& table) {
  table.AddFolderNode("ROOT", "Plant");
  for (int i = 1; i < lh::console::kTableRows; ++i) {
    DeviceRecord r;
    r.Name = "Device " + std::to_string(i);
    r.ModelCode = "KS-2100";
    r.IpMode = 2;
    r.IpAddress = "10.1." + std::to_string(i / 256) + "." + std::to_string(i % 256);
    r.SubnetMask = "255.255.0.0";
    r.DefaultGateway = "10.1.0.1";
    char mac[18];
    std::snprintf(mac, sizeof mac, "00:0A:BC:00:%02X:%02X", i / 256, i % 256);
    r.MacAddress = mac;
    r.SoftwareVersion = "Calvorin 9.01 (build 77)";
    r.SerialNumber = "0001-" + std::to_string(100000 + i);
    r.Status = i % 3 == 0 ? 0 : 1;
    r.Kind = 1;
    r.ParentName = "Plant";
    table.AddDeviceNode(r);
  }
}

void BenchSession(const std::string& dir) {
  CUIStruct table;
  FillTable(table);
  const std::string path = dir + "/bench.lhsx";
  constexpr int kRuns = 50;
  std::vector<double> saves, loads;
  for (int i = 0; i < kRuns; ++i) {
    auto t0 = Clock::now();
    if (table.SaveSession(path) != 1) std::abort();
    auto t1 = Clock::now();
    if (table.LoadSession(path) != 1) std::abort();
    auto t2 = Clock::now();
    saves.push_back(Ms(t1 - t0));
    loads.push_back(Ms(t2 - t1));
  }
  const auto s = Summarise(saves), l = Summarise(loads);
  std::printf("session, 512 rows (%ju bytes), %d runs\n", static_cast<std::uintmax_t>(std::filesystem::file_size(path)),
              kRuns);
  std::printf("  save: median %.3f ms, mean %.3f ms, max %.3f ms\n", s.median, s.mean, s.max);
  std::printf("  load: median %.3f ms, mean %.3f ms, max %.3f ms\n", l.median, l.mean, l.max);
}

// A log of `bytes` bytes: the counters and entries as LogEvent writes them.
std::size_t MakeLog(const std::string& path, std::size_t bytes) {
  std::string body;
  std::size_t n = 0;
  const std::string entry =
      "12/14/26 23:59:01   DEVICE \t  IP address of device \"Device 17\" changed to \"10.1.0.17\"";
  while (body.size() < bytes) {
    ++n;
    body += "Event" + std::to_string(n) + "=" + entry + "\n";
  }
  const std::string text = "[Events]\nEvents Count=" + std::to_string(n) + "\nOV Event=0\n" + body;
  if (!lh::ini::WriteFileAtomically(path, text)) std::abort();
  return n;
}

void BenchLog(const std::string& dir, bool sync) {
  lh::ini::SetSyncWrites(sync);
  const std::string path = dir + "/bench.lhl";
  const std::size_t existing = MakeLog(path, 10u * 1024 * 1024);
  const auto size = std::filesystem::file_size(path);

  // One sequential write of a file of that size, as the layer writes it (temporary file,
  // flushed when flushing is on, renamed into place).
  std::string content(size, 'x');
  std::vector<double> writes;
  for (int i = 0; i < 10; ++i) {
    auto t0 = Clock::now();
    if (!lh::ini::WriteFileAtomically(dir + "/plain.bin", content)) std::abort();
    writes.push_back(Ms(Clock::now() - t0));
  }
  const Stats w = Summarise(writes);

  AppSettings settings;
  settings.MaximumLogSize = 10;
  CProfileFile log;
  log.SetFileName(path);
  log.SetSettings(&settings);
  constexpr int kEntries = 1000;
  std::vector<double> entries;
  auto start = Clock::now();
  for (int i = 0; i < kEntries; ++i) {
    auto t0 = Clock::now();
    if (log.LogEvent(i % 2, "Status of device \"Device " + std::to_string(i) + "\" changed to \"ON-LINE\"") != 1) {
      std::abort();
    }
    entries.push_back(Ms(Clock::now() - t0));
  }
  const double total = Ms(Clock::now() - start);
  const Stats e = Summarise(entries);
  std::printf("event log, %zu entries (%.2f MB) before, 1,000 appended, flush to disk %s\n", existing,
              static_cast<double>(size) / 1048576.0, sync ? "on" : "off");
  std::printf("  total %.0f ms; per entry: median %.2f ms, mean %.2f ms, max %.2f ms\n", total, e.median, e.mean,
              e.max);
  std::printf("  one sequential write of %.2f MB: median %.2f ms -> an entry costs %.2f such writes\n",
              static_cast<double>(size) / 1048576.0, w.median, e.median / w.median);
  // One cycle's 100 status changes logged together, against one entry alone.
  constexpr int kCycle = 100, kCycles = 10;
  std::vector<CProfileFile::LogEntry> cycle;
  for (int i = 0; i < kCycle; ++i)
    cycle.push_back({1, "Status of device \"Device " + std::to_string(i) + "\" changed to \"OFF-LINE\""});
  std::vector<double> batches;
  for (int c = 0; c < kCycles; ++c) {
    auto t0 = Clock::now();
    log.LogEvents(cycle);
    batches.push_back(Ms(Clock::now() - t0));
  }
  const Stats b = Summarise(batches);
  std::printf("  %d entries of one cycle in one write: median %.2f ms; ratio to one entry %.2f\n", kCycle, b.median,
              b.median / e.median);
  std::filesystem::remove(dir + "/plain.bin");
  std::filesystem::remove(path);
  lh::ini::SetSyncWrites(true);
}

// The best of three runs of one conversion of a 64 MiB text.
template <typename F>
double BestOf3(F&& convert) {
  double best = 1e300;
  for (int i = 0; i < 3; ++i) {
    const auto t0 = Clock::now();
    convert();
    best = std::min(best, Ms(Clock::now() - t0));
  }
  return best;
}

// A raw reply of `bytes` bytes of "<html></html>" read as the session reads it, best of 3.
double MarkerRemovalMs(std::size_t bytes, std::size_t& sink) {
  lh::HttpReply markers;
  markers.status = 200;
  const std::string pair = "<html></html>";
  markers.body.reserve(bytes);
  while (markers.body.size() + pair.size() <= bytes) markers.body += pair;
  markers.body.resize(bytes, 'x');
  return BestOf3([&] { sink += lh::CLHHttpSession::ReadReplyRaw(markers)->size(); });
}

void BenchConversions() {
  const std::string reply(64u << 20, ']');
  std::size_t sink = 0;
  const double copy = BestOf3([&] {
    std::string c = reply;
    sink += c.size();
  });
  const double replace = BestOf3([&] {
    std::string c = reply;
    lh::console::ReplaceAll(c, "]", "],");
    sink += c.size();
  });
  const double protocol = BestOf3([&] { sink += lh::console::ConvertProtocolReply(reply).size(); });
  const std::string line1 = lh::console::ConvertProtocolReply(reply);
  const double calvorin = BestOf3([&] { sink += lh::console::CalvorinSectionBody(line1).size(); });
  const double protocolBody = BestOf3([&] { sink += lh::console::ProtocolSectionBody(line1).size(); });
  // One selected section that runs over the whole line: every comma becomes CR LF.
  const std::vector<std::string> lines = {"", "[S]," + line1};
  const std::vector<std::string> items = {std::string(lh::console::NewStyleSectionTag) + "S"};
  const double body = BestOf3([&] { sink += lh::console::NewStyleWriteBody(items, lines)->size(); });
  std::printf("64 MiB reply of \"]\", best of 3 (sink %zu)\n", sink);
  std::printf("  one copy                    %8.1f ms\n", copy);
  std::printf("  ReplaceAll \"]\" -> \"],\"     %8.1f ms  (%.1f copies)\n", replace, replace / copy);
  const double markers = MarkerRemovalMs(reply.size(), sink);
  std::printf("  raw reply of markers (*)    %8.1f ms  (%.1f copies)\n", markers, markers / copy);
  std::printf("  ConvertProtocolReply        %8.1f ms  (%.1f copies)\n", protocol, protocol / copy);
  std::printf("  Calvorin section body       %8.1f ms  (%.1f copies)\n", calvorin, calvorin / copy);
  std::printf("  Protocol section body       %8.1f ms  (%.1f copies)\n", protocolBody, protocolBody / copy);
  std::printf("  new-style write body        %8.1f ms  (%.1f copies)\n", body, body / copy);
  std::printf("  (*) as large, of \"<html></html>\": the markers taken out as the session reads a raw reply\n");
}

// The upload's search through a package: the count, then each item in turn, ending at a step
// that fails. Returns the items described.
int SearchPackage(const std::string& path) {
  lh::ArchiveHandle* archive = lh::OpenArchive(path);
  if (archive == nullptr) std::abort();
  lh::ArchiveItem item;
  const int count = lh::GetArchiveItem(archive, -1, &item) == lh::kArchiveOk ? item.index : 0;
  int described = 0;
  for (int i = 0; i < count && lh::GetArchiveItem(archive, i, &item) == lh::kArchiveOk; ++i) ++described;
  lh::CloseArchive(archive);
  return described;
}

void BenchPackageSearch(const std::string& dir) {
  // 199 bytes, one item, 2^31-1 claimed: the fuzz seed of the extraction tests.
  const std::string liar = std::string(LH_SOURCE_DIR) + "/tests/firmware_package/seeds/lying-count.zip";
  // 2,000 items by Info-ZIP, the end record's two counts then set to 65,535.
  const std::string stage = dir + "/stage";
  std::filesystem::create_directories(stage);
  const std::string many = dir + "/many.zip";
  std::vector<std::string> argv{"zip", "-q", "-j", "-X", many};
  for (int i = 0; i < 2000; ++i) {
    const std::string file = stage + "/item" + std::to_string(i) + ".txt";
    std::ofstream(file) << "item " << i << "\n";
    argv.push_back(file);
  }
  lh::test::RunChecked(argv);
  {
    std::fstream f(many, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(-22 + 8, std::ios::end);
    f.write("\xFF\xFF\xFF\xFF", 4);
  }
  std::printf("firmware upload's search through packages that claim more items than they hold, best of 3\n");
  for (const auto& package : {std::pair<const char*, std::string>{"2^31-1 claimed over 1 item (199 bytes)", liar},
                              {"65,535 claimed over 2,000 items", many}}) {
    int described = 0;
    const double ms = BestOf3([&] { described = SearchPackage(package.second); });
    std::printf("  %-40s %9.3f ms, %d items described\n", package.first, ms, described);
  }
  std::filesystem::remove_all(stage);
  std::filesystem::remove(many);
}

void BenchDocCatalog(const std::string& dir) {
  // 40 categories of 10 subcategories of 50 documents: about 2 MB.
  std::string text = "[LTHD Docs]\nCategory_Count=40\n";
  for (int c = 1; c <= 40; ++c) text += "Category_" + std::to_string(c) + "=Category " + std::to_string(c) + "\n";
  for (int c = 1; c <= 40; ++c) {
    text += "[Category " + std::to_string(c) + "]\nSubcategory_Count=10\n";
    for (int s = 1; s <= 10; ++s)
      text += "Subcategory_" + std::to_string(s) + "=Model " + std::to_string(c) + "-" + std::to_string(s) + "\n";
    for (int s = 1; s <= 10; ++s) {
      const std::string model = "Model " + std::to_string(c) + "-" + std::to_string(s);
      text += "[" + model + "]\nDoc_Count=50\n";
      for (int d = 1; d <= 50; ++d) {
        const std::string n = "Doc_" + std::to_string(d);
        text += n + "_Name=" + model + " manual " + std::to_string(d) + "\n" + n +
                "_Path=ftp://docs.example.net/html/" + std::to_string(c) + "/" + std::to_string(s) + "/" +
                std::to_string(d) + ".pdf\n" + n + "_Filename=m" + std::to_string(c) + "_" + std::to_string(s) + "_" +
                std::to_string(d) + ".pdf\n";
      }
    }
  }
  const std::string path = dir + "/LTHDDoc.ini";
  if (!lh::ini::WriteFileAtomically(path, text)) std::abort();
  lh::console::DocCatalog catalog;
  const auto t0 = Clock::now();
  if (!catalog.Open(path)) std::abort();
  const auto t1 = Clock::now();
  std::size_t lists = 0, found = 0;
  for (const std::string& category : catalog.Categories()) {
    for (const std::string& sub : catalog.Subcategories(category)) {
      const auto docs = catalog.Documents(sub);
      ++lists;
      // The dialog looks up the document the user picks: here the last one of each list.
      if (!docs.empty() && catalog.FindDocument(sub, docs.back())) ++found;
    }
  }
  const auto t2 = Clock::now();
  std::printf("documentation catalogue, %zu bytes: open %.1f ms; %zu document lists and lookups %.1f ms\n", text.size(),
              Ms(t1 - t0), lists, Ms(t2 - t1));
  if (found != lists) std::abort();
  std::filesystem::remove(path);
}

// Stops the benchmark with what went wrong.
void Expect(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "failed: %s\n", what);
  std::abort();
}

// A device configuration as Save Configuration writes one, padded with `padding` up to `bytes`
// (in a section of its own, so that the settings' sections stay small).
void MakeDcFile(const std::string& path, std::size_t bytes, const std::string& padding) {
  std::string text =
      "[Device ID]\nDevice Name=DS\nMAC Address=00:0A:BC:00:00:07\n[Network Settings]\nIP Address=10.1.0.7\n"
      "Subnet Mask=255.255.0.0\nDefault Gateway=10.1.0.1\n[Padding]\n";
  text.reserve(bytes);
  while (text.size() + padding.size() <= bytes) text += padding;
  text.resize(bytes, '\n');
  Expect(static_cast<bool>(lh::ini::WriteFileAtomically(path, text)), "write a .dc file");
}

// Resident memory / heap in use, in MB.
void PrintMemory() {
  std::printf("%.0f/%.0f", lh::test::StatusKiB("VmRSS:") / 1024.0, lh::test::HeapInUse() / 1048576.0);
}

void BenchDcReads(const std::string& dir) {
  std::printf("device configuration files (memory: resident/heap in use, MB)\n");
  std::printf("  six 16 MiB files of blank lines, one key of each in turn: ");
  PrintMemory();
  double slowest = 0;
  for (int i = 0; i < 6; ++i) {
    const std::string path = dir + "/six" + std::to_string(i) + ".dc";
    MakeDcFile(path, 16u << 20, "\n");
    CProfileFile file;
    file.SetFileName(path);
    const auto t0 = Clock::now();
    Expect(file.ReadValue("Network Settings", "IP Address", "") == "10.1.0.7", "read the address");
    slowest = std::max(slowest, Ms(Clock::now() - t0));
    std::printf(" -> ");
    PrintMemory();
    std::fflush(stdout);
    std::filesystem::remove(path);
  }
  std::printf("  (slowest read %.0f ms)\n", slowest);

  CUIStruct table;
  table.AddFolderNode("ROOT", "Plant");
  DeviceRecord r;
  r.Name = "DS";
  r.Kind = 1;
  r.SoftwareVersion = "Calvorin 8.10";
  r.MacAddress = "00:0A:BC:00:00:07";
  r.IpAddress = "10.1.0.9";
  r.ParentName = "Plant";
  table.AddDeviceNode(r);
  lh::console::DeviceConfigServices services;
  services.table = &table;
  lh::console::CDeviceServerConfig config(services);
  for (const auto& [what, padding] :
       {std::pair<const char*, std::string>{"blank lines", "\n"}, {"short lines", "k=1\n"}}) {
    const std::string path = dir + "/big.dc";
    MakeDcFile(path, 64u << 20, padding);
    CProfileFile file;
    file.SetFileName(path);
    lh::test::ResetPeakMemory();
    const long base = lh::test::PeakMemoryKiB();
    auto t0 = Clock::now();
    Expect(file.ReadValue("Network Settings", "IP Address", "") == "10.1.0.7", "read the address");
    const double readMs = Ms(Clock::now() - t0);
    const long readPeak = lh::test::PeakMemoryKiB() - base;
    // Load Configuration's two reads (the file's sections, then the address), on a path not read before.
    const std::string loaded = dir + "/loaded.dc";
    std::filesystem::rename(path, loaded);
    std::vector<std::string> items = {"10"};
    lh::test::ResetPeakMemory();
    const long loadBase = lh::test::PeakMemoryKiB();
    t0 = Clock::now();
    Expect(config.LoadConfigFileIntoDevice(loaded, "DS", 0, &items, nullptr) == 1, "load the configuration");
    const double loadMs = Ms(Clock::now() - t0);
    std::printf("  64 MiB of %s: one key %.0f ms, peak +%.0f; Load Configuration %.0f ms, peak +%.0f; now ", what,
                readMs, readPeak / 1024.0, loadMs, (lh::test::PeakMemoryKiB() - loadBase) / 1024.0);
    PrintMemory();
    std::printf("\n");
    std::filesystem::remove(loaded);
  }
}

// Runs a part in a process of its own, so that its memory figures are its own.
template <typename F>
void InChild(F&& part) {
  std::fflush(stdout);
  const pid_t pid = ::fork();
  if (pid < 0) std::abort();
  if (pid == 0) {
    part();
    std::fflush(stdout);
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::abort();
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir;
  if (argc > 1) {
    dir = argv[1];
  } else {
    std::string pattern = "/tmp/lhbench.XXXXXX";
    if (!::mkdtemp(pattern.data())) return 1;
    dir = pattern;
  }
  std::printf("files in %s\n", dir.c_str());
  const std::string only = argc > 2 ? argv[2] : "";
  const auto part = [&](const char* name) { return only.empty() || only == name; };
  if (part("session")) BenchSession(dir);
  if (part("log")) {
    BenchLog(dir, true);
    BenchLog(dir, false);
  }
  if (part("conversions")) BenchConversions();
  if (part("packages")) BenchPackageSearch(dir);
  if (part("catalogue")) BenchDocCatalog(dir);
  if (part("dc")) InChild([&] { BenchDcReads(dir); });
  if (argc <= 1) std::filesystem::remove_all(dir);
  return 0;
}
