// What the test process takes in memory: the peak resident size, and the heap in use.
#pragma once

#include <cstddef>
#include <fstream>
#include <string>

#include <malloc.h>

// The sanitizers' allocators count their own heap; absent without them.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));

namespace lh::test {

// A figure of /proc/self/status in KiB ("VmRSS:", "VmHWM:"); 0 when the kernel does not tell.
inline long StatusKiB(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(field.size()));
  }
  return 0;
}

// Peak resident memory in KiB since the last reset (ResetPeakMemory).
inline long PeakMemoryKiB() { return StatusKiB("VmHWM:"); }

inline bool ResetPeakMemory() {
  std::ofstream refs("/proc/self/clear_refs");
  refs << "5";
  refs.flush();
  return refs.good();
}

// Bytes the program holds allocated on the heap.
inline std::size_t HeapInUse() {
  if (__sanitizer_get_current_allocated_bytes != nullptr) return __sanitizer_get_current_allocated_bytes();
  const struct mallinfo2 m = ::mallinfo2();
  return m.uordblks + m.hblkhd;
}

}  // namespace lh::test
