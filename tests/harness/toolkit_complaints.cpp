/*
 * Finds toolkit warnings in captured program output and watches the test process's own stderr for
 * pixman lines. ToolkitComplaints and NoToolkitComplaints work on text alone. StderrWatch::Start
 * forks a helper and replaces stderr with a pipe to it; the helper passes text on to the old
 * stderr and holds back copies of pixman lines. Collect sends a sync mark down that same pipe, so
 * text written earlier is handled first, and reads the held lines from a second pipe up to a
 * closing A line. Start has to come before Collect, which otherwise returns nothing.
 */
#include "toolkit_complaints.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <iostream>

namespace lh::test {
namespace {

constexpr std::string_view kComplaintMarks[] = {"Gtk-CRITICAL", "Gtk-WARNING",           "Gdk-CRITICAL",
                                                "Gdk-WARNING",  "GLib-GObject-CRITICAL", "GLib-GObject-WARNING",
                                                "pixman"};

// Written to stderr by Collect(); the helper answers it instead of copying it on.
constexpr std::string_view kSyncMark = "\x01lh-stderr-sync\x01";

bool IsPixmanLine(std::string_view line) { return line.find("pixman") != std::string_view::npos; }

// Returns a view into the caller's text, without its line ending; the text must outlive it.
std::string_view Trimmed(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

void WriteAll(int fd, const char* data, std::size_t size) {
  // write may take only part of the data, so the loop goes on from where it stopped. Errors other
  // than EINTR drop the rest silently.
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

// The helper: copies `in` to `out` line by line (a line that waits for its end goes on after a
// moment), keeps the pixman lines, and at each sync mark reports them on `back`.
[[noreturn]] void CopyAndWatch(int in, int out, int back) {
  std::signal(SIGPIPE, SIG_IGN);  // the test process may be gone while its last words pass
  std::string pending;
  std::size_t copied = 0;  // bytes of `pending` already written to `out`
  std::vector<std::string> held;
  for (;;) {
    pollfd p{in, POLLIN, 0};
    // Waits 100 ms while uncopied text is pending, otherwise without limit.
    const int ready = poll(&p, 1, pending.size() > copied ? 100 : -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (ready == 0) {
      // A partial line that may be the start of a sync mark stays until its end comes.
      if (pending.find(kSyncMark[0], copied) == std::string::npos) {
        WriteAll(out, pending.data() + copied, pending.size() - copied);
        copied = pending.size();
      }
      continue;
    }
    char buf[65536];
    const ssize_t n = read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // End of file means the last copy of the write end is closed, including those inherited by
    // programs the tests started.
    if (n <= 0) break;
    pending.append(buf, static_cast<std::size_t>(n));
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
      // A view into pending, valid only until the erase at the end of this round.
      const std::string_view line(pending.data(), end + 1);
      const std::size_t mark = line.find(kSyncMark);
      // Counts the bytes before the mark, or the whole line when there is none: abc followed by
      // the mark gives 3.
      const std::size_t text = mark == std::string_view::npos ? line.size() : mark;
      // Skips what a time-out already copied: with 4 bytes out and a line of 7, only the last 3
      // are written.
      if (copied < text) WriteAll(out, line.data() + copied, text - copied);
      if (IsPixmanLine(line.substr(0, text))) held.emplace_back(Trimmed(line.substr(0, text)));
      if (mark != std::string_view::npos) {
        if (text > 0) WriteAll(out, "\n", 1);  // the text before the mark ends its line
        std::string reply;
        for (const std::string& h : held) reply += "C " + h + "\n";
        // Sent even when nothing was held, because Collect waits for this line.
        reply += "A\n";
        WriteAll(back, reply.data(), reply.size());
        // Lines are reported once, so the next sync covers only what came after this one.
        held.clear();
      }
      pending.erase(0, end + 1);
      copied = 0;
    }
  }
  WriteAll(out, pending.data() + copied, pending.size() - copied);
  // _exit skips the exit handlers and stdio buffers inherited from the test process by fork.
  _exit(0);
}

// Read end of the helper's replies; -1 also means that no watch is running.
int gBackFd = -1;
std::string gBackBuffer;

}  // namespace

std::vector<std::string> ToolkitComplaints(std::string_view output) {
  std::vector<std::string> found;
  while (!output.empty()) {
    const std::size_t end = output.find('\n');
    const std::string_view line = output.substr(0, end);
    for (std::string_view mark : kComplaintMarks) {
      if (line.find(mark) != std::string_view::npos) {
        found.emplace_back(Trimmed(line));
        // A line with several marks is listed once.
        break;
      }
    }
    if (end == std::string_view::npos) break;
    output.remove_prefix(end + 1);
  }
  return found;
}

testing::AssertionResult NoToolkitComplaints(std::string_view output) {
  const std::vector<std::string> found = ToolkitComplaints(output);
  if (found.empty()) return testing::AssertionSuccess();
  testing::AssertionResult failure = testing::AssertionFailure();
  failure << found.size() << " toolkit complaint(s) in the program's output:";
  for (const std::string& line : found) failure << "\n  " << line;
  return failure;
}

bool StderrWatch::Start() {
  if (gBackFd >= 0) return true;
  int data[2], back[2];
  if (pipe2(data, O_CLOEXEC) != 0) return false;
  if (pipe2(back, O_CLOEXEC) != 0) {
    close(data[0]);
    close(data[1]);
    return false;
  }
  // Text still buffered at the fork would exist in both processes and could be printed twice.
  std::fflush(stderr);
  const pid_t pid = fork();
  if (pid < 0) {
    for (int fd : {data[0], data[1], back[0], back[1]}) close(fd);
    return false;
  }
  if (pid == 0) {
    // If the helper kept this write end, it would never see end of file on its own input.
    close(data[1]);
    close(back[0]);
    // The fork came before the dup2 below, so STDERR_FILENO is still the old stderr here.
    CopyAndWatch(data[0], STDERR_FILENO, back[1]);
  }
  close(data[0]);
  // With only the helper holding the write end, its death shows up in Collect as end of file.
  close(back[1]);
  // Programs the tests start inherit the new stderr, as they did the old one.
  dup2(data[1], STDERR_FILENO);
  close(data[1]);
  gBackFd = back[0];
  return true;
}

std::vector<std::string> StderrWatch::Collect() {
  std::vector<std::string> lines;
  if (gBackFd < 0) return lines;
  std::cerr.flush();
  std::fflush(stderr);
  std::string mark(kSyncMark);
  // The helper looks for the mark only in complete lines, so the newline is what triggers its
  // answer.
  mark += '\n';
  WriteAll(STDERR_FILENO, mark.data(), mark.size());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    for (std::size_t end; (end = gBackBuffer.find('\n')) != std::string::npos;) {
      const std::string line = gBackBuffer.substr(0, end);
      gBackBuffer.erase(0, end + 1);
      if (line == "A") return lines;
      // Strips the two-character prefix the helper adds.
      if (line.size() > 2) lines.push_back(line.substr(2));
    }
    // The 10 seconds cover the whole exchange, not each read.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{gBackFd, POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) {
      lines.push_back("(the stderr watch did not answer)");
      return lines;
    }
    char buf[4096];
    const ssize_t n = read(gBackFd, buf, sizeof buf);
    if (n <= 0) {
      lines.push_back("(the stderr watch has ended)");
      close(gBackFd);
      // Later calls to Collect return an empty list at once, so the ended watch is reported once.
      gBackFd = -1;
      return lines;
    }
    gBackBuffer.append(buf, static_cast<std::size_t>(n));
  }
}

void StderrWatch::FailOnComplaints() {
  for (const std::string& line : Collect()) ADD_FAILURE() << "on stderr: " << line;
}

}  // namespace lh::test
