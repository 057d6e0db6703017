/*
 * Finds a tool's help page on disk and hands it to an external opener without waiting for it.
 * OpenPage copies the command kept by Opener(), appends the page, checks that the program can be
 * run and starts it with an OpenerWatch, which later turns a non-zero exit status into a sentence
 * for the caller's callback. The command is shared by the whole process and has no lock.
 */
#include "help_pages.hpp"

#include <sys/stat.h>
#include <unistd.h>
#include <wx/filename.h>
#include <wx/process.h>
#include <wx/stdpaths.h>
#include <wx/utils.h>

#include <cstdlib>

namespace lh::help {

namespace {

std::vector<std::string>& Opener() {
  static std::vector<std::string> argv{"xdg-open"};
  return argv;
}

bool IsFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A path, or a name found on PATH, that can be run.
bool CanRun(const std::string& program) {
  if (program.find('/') != std::string::npos) return ::access(program.c_str(), X_OK) == 0;
  const char* env = std::getenv("PATH");
  std::string dirs = env ? env : "/usr/bin:/bin";
  // The <= gives a trailing colon its empty last entry: for "/usr/bin:" (9 characters) the second
  // pass starts at 9 and tries "./" plus the program, since an empty entry means the current
  // folder.
  for (std::size_t start = 0; start <= dirs.size();) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string candidate = (end > start ? dirs.substr(start, end - start) : ".") + "/" + program;
    // X_OK alone would also accept a folder that may be entered.
    if (IsFile(candidate) && ::access(candidate.c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

// xdg-open's exit codes.
wxString ReasonOf(const std::string& opener, int status) {
  switch (status) {
    case 1: return wxString::Format("%s did not understand its command line.", opener);
    case 2: return "The help page does not exist.";
    case 3: return "No program to show web pages was found (install a web browser).";
    case 4: return "The program that shows web pages failed.";
    default: return wxString::Format("%s ended with the error code %d.", opener, status);
  }
}

class OpenerWatch : public wxProcess {
 public:
  OpenerWatch(std::string opener, std::function<void(const wxString&)> failed)
      : opener_(std::move(opener)), failed_(std::move(failed)) {}
  void OnTerminate(int, int status) override {
    if (status != 0 && failed_) failed_(ReasonOf(opener_, status));
    // wxWidgets leaves the deletion to an overriding OnTerminate; it comes last because the
    // callback and opener_ are members.
    delete this;
  }

 private:
  std::string opener_;
  std::function<void(const wxString&)> failed_;
};

}  // namespace

std::string ProgramFolder() { return wxFileName(wxStandardPaths::Get().GetExecutablePath()).GetPath().utf8_string(); }

std::string ToolHelpPage(const std::string& programFolder, const std::string& tool) {
  for (const std::string& page : {programFolder + "/help/" + tool + "/index.html",
                                  programFolder + "/../share/lanterhold/help/" + tool + "/index.html"})
    if (IsFile(page)) return page;
  return {};
}

void SetPageOpener(std::vector<std::string> argvPrefix) {
  // An empty prefix restores the default, so OpenPage can rely on argv[0].
  Opener() = argvPrefix.empty() ? std::vector<std::string>{"xdg-open"} : std::move(argvPrefix);
}

void OpenPage(const std::string& page, std::function<void(const wxString& reason)> failed) {
  std::vector<std::string> argv = Opener();
  argv.push_back(page);
  if (!CanRun(argv[0])) {
    if (failed) failed(wxString::Format("The program %s that opens web pages was not found.", argv[0]));
    return;
  }
  std::vector<const char*> args;
  for (const std::string& a : argv) args.push_back(a.c_str());
  // wxExecute needs a null-terminated array; its pointers borrow from argv, which must stay
  // unchanged until the call returns.
  args.push_back(nullptr);
  auto* watch = new OpenerWatch(argv[0], failed);
  if (wxExecute(args.data(), wxEXEC_ASYNC, watch) <= 0) {
    // Whether wxWidgets still holds the watch is not known: it is left, not deleted twice.
    if (failed) failed(wxString::Format("%s could not be started.", argv[0]));
  }
}

}  // namespace lh::help
