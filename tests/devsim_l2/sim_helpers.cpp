/*
 * Starts l2devsim in a test's network namespace and turns the JSON lines it logs into SimFrame
 * records. StartSim writes the config, spawns the program and returns once its ready file exists,
 * or throws with the captured stderr. The log path depends only on the topology's temp folder and
 * the simulator's name, so a test gets it again from SimLogPath and passes it to ReadSimLog or
 * SimFrames. Both read the log from the start on every call, so they can be called repeatedly
 * while the simulator is still writing.
 */
#include "sim_helpers.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace lh::test {
namespace {

// The value of "key": in a flat JSON object as l2devsim writes it (no nesting, strings
// without escaped quotes except in note).
std::string Field(const std::string& line, const std::string& key) {
  // The quotes and the colon keep a key from matching inside a longer one. A space before or after
  // the colon would not be found.
  const std::string tag = "\"" + key + "\":";
  const auto at = line.find(tag);
  if (at == std::string::npos) return {};
  std::size_t i = at + tag.size();
  if (i < line.size() && line[i] == '"') {
    std::string out;
    for (++i; i < line.size() && line[i] != '"'; ++i) {
      // The backslash is dropped and the next character taken as it is: \" gives a quote, but \n
      // gives the letter n.
      if (line[i] == '\\' && i + 1 < line.size()) ++i;
      out.push_back(line[i]);
    }
    return out;
  }
  // A bare value, such as a number, runs to the next comma or closing brace.
  const auto end = line.find_first_of(",}", i);
  return line.substr(i, end == std::string::npos ? std::string::npos : end - i);
}

std::vector<std::uint8_t> FromHex(const std::string& hex) {
  std::vector<std::uint8_t> out;
  // Stops before a lone last digit: "0a1" gives the single byte 0x0A.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return out;
}

}  // namespace

std::string BinDir() {
  if (const char* dir = std::getenv("LH_BINARY_DIR")) return std::string(dir) + "/bin";
  // Run by hand: the programs are built beside the test.
  return std::filesystem::canonical("/proc/self/exe").parent_path().string();
}

std::string SimLogPath(Topology& topo, const std::string& name) { return topo.TempDir() + "/" + name + ".jsonl"; }

Process& StartSim(Topology& topo, const NetNs& ns, const std::string& ifname, const std::string& name,
                  const std::string& config, const std::vector<std::string>& extra) {
  const std::string dir = topo.TempDir();
  const std::string conf = dir + "/" + name + ".conf";
  const std::string ready = dir + "/" + name + ".ready";
  // The temporary stream closes at the end of this statement, so the config is on disk before the
  // simulator starts.
  std::ofstream(conf) << config;
  std::vector<std::string> argv = {BinDir() + "/l2devsim", "--ifname",     ifname, "--config", conf, "--log",
                                   SimLogPath(topo, name), "--ready-file", ready};
  argv.insert(argv.end(), extra.begin(), extra.end());
  Process& p = topo.Keep(ns.Spawn(argv, dir + "/" + name + ".stderr"));
  // Ends early when the process dies instead of sitting out the ten seconds. Running is asked
  // again afterwards because the wait also succeeds on an exit.
  if (!WaitFor([&] { return std::filesystem::exists(ready) || !p.Running(); }, std::chrono::seconds(10)) ||
      !p.Running()) {
    std::ifstream err(dir + "/" + name + ".stderr");
    std::string text((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
    throw std::runtime_error("l2devsim " + name + " did not start: " + text);
  }
  return p;
}

std::vector<SimFrame> ReadSimLog(const std::string& path) {
  std::vector<SimFrame> frames;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line.back() != '}') continue;  // a line still being written
    SimFrame f;
    // The leading 0 turns an absent field into 0 where stoull would throw on empty text; "0123"
    // still reads as 123, as the base is ten.
    f.tMs = std::stoull("0" + Field(line, "t_ms"));
    f.dir = Field(line, "dir");
    f.src = Field(line, "src");
    f.dst = Field(line, "dst");
    f.device = Field(line, "device");
    f.note = Field(line, "note");
    f.ethertype = Field(line, "ethertype");
    const std::string cmd = Field(line, "cmd");
    // A line without a command keeps the default -1.
    if (!cmd.empty()) f.cmd = std::stoi(cmd);
    const std::string len = Field(line, "len");
    if (!len.empty()) f.len = std::stoul(len);
    f.bytes = FromHex(Field(line, "hex"));
    frames.push_back(std::move(f));
  }
  return frames;
}

std::vector<SimFrame> SimFrames(const std::string& path, const std::string& dir, int cmd) {
  std::vector<SimFrame> out;
  for (SimFrame& f : ReadSimLog(path))
    if (f.dir == dir && (dir == "drop" || f.ethertype == "11fe") && (cmd < 0 || f.cmd == cmd))
      out.push_back(std::move(f));
  return out;
}

}  // namespace lh::test
