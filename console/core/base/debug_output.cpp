/*
 * Sends diagnostic text to the installed sink, or to stderr when the environment asks for it, with
 * one mutex guarding the sink.
 */
#include "core/base/debug_output.hpp"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace lh::console {
namespace {

std::mutex& SinkMutex() {
  static std::mutex m;
  return m;
}

std::function<void(const std::string&)>& Sink() {
  static std::function<void(const std::string&)> sink;
  return sink;
}

}  // namespace

void DebugOutput(const std::string& text) {
  std::lock_guard<std::mutex> g(SinkMutex());
  // The sink runs with the mutex held, so it must not call DebugOutput or SetDebugOutputSink
  // itself.
  if (Sink()) {
    Sink()(text);
    return;
  }
  static const bool enabled = std::getenv("LH_DEBUG_OUTPUT") != nullptr;
  if (enabled) std::fputs(text.c_str(), stderr);
}

void SetDebugOutputSink(std::function<void(const std::string&)> sink) {
  std::lock_guard<std::mutex> g(SinkMutex());
  Sink() = std::move(sink);
}

}  // namespace lh::console
