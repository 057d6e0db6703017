#include "shared/gui_helpers.hpp"

#include "core/base/string_table.hpp"
#include "core/files/app_settings.hpp"
#include "core/files/document_types.hpp"

#include <wx/app.h>
#include <wx/filedlg.h>
#include <wx/msgdlg.h>
// (after msgdlg.h, which it builds on)
#include <wx/generic/msgdlgg.h>
#include <wx/process.h>
#include <wx/sizer.h>
#include <wx/thread.h>
#include <wx/timer.h>
#include <wx/treectrl.h>
#include <wx/utils.h>
#include <wx/weakref.h>

#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>

namespace lh::console {
namespace {

std::mutex gMutex;
MessageBoxService* gBoxes = nullptr;
std::vector<std::string> gOpener = {"xdg-open"};
wxTreeCtrl* gFolderTree = nullptr;
std::vector<wxGenericMessageDialog*> gOpenBoxes;  // main thread only
wxWeakRef<wxWindow> gLastCommandWindow;           // main thread only

void Box(int textId, const std::string& extra, int titleId, BoxIcon icon = BoxIcon::kError) {
  MessageBoxService* boxes = HelperMessageBoxes();
  if (boxes) boxes->ShowMessageBox(LoadResString(textId) + extra, LoadResString(titleId), icon);
}

void Box(const std::string& text, int titleId) {
  MessageBoxService* boxes = HelperMessageBoxes();
  if (boxes) boxes->ShowMessageBox(text, LoadResString(titleId), BoxIcon::kError);
}

// A box of wxWidgets' own (not the toolkit's), so that DismissOpenBoxes can end it.
int RunBox(wxWindow* parent, const std::string& text, const std::string& title, long style) {
  wxGenericMessageDialog box(parent, wxString::FromUTF8(text), wxString::FromUTF8(title), style | wxCENTRE);
  // Escape takes a question back; without a Cancel button wxWidgets would click Yes for it.
  if ((style & wxYES_NO) == wxYES_NO && (style & wxCANCEL) == 0) box.SetEscapeId(wxID_NO);
  gOpenBoxes.push_back(&box);
  const int result = box.ShowModal();
  gOpenBoxes.erase(std::find(gOpenBoxes.begin(), gOpenBoxes.end(), &box));
  return result;
}

void OnMainThread(std::function<void()> work) {
  if (wxIsMainThread() || !wxTheApp) {
    work();
  } else {
    wxTheApp->CallAfter(std::move(work));
  }
}

// Tells the caller how a started program ended; deletes itself after that. A quiet program's
// output (the opener's complaints) does not reach the terminal: the caller gets the end of its
// error output to show in its own box.
class ExitWatcher : public wxProcess {
 public:
  ExitWatcher(std::function<void(int, const std::string&)> onExit, bool quiet)
      : onExit_(std::move(onExit)), drain_(this) {
    if (!quiet) return;
    Redirect();
    Bind(wxEVT_TIMER, [this](wxTimerEvent&) { Drain(); });
    drain_.Start(100);
  }
  void OnTerminate(int, int status) override {
    drain_.Stop();
    Drain();
    if (onExit_) onExit_(status, said_);
    delete this;
  }

 private:
  static constexpr std::size_t kKeep = 2048;

  void Drain() {
    if (!IsRedirected()) return;
    char chunk[4096];
    wxInputStream* out = GetInputStream();
    while (out && out->CanRead() && out->Read(chunk, sizeof chunk).LastRead() > 0) {
    }
    wxInputStream* err = GetErrorStream();
    while (err && err->CanRead()) {
      const std::size_t n = err->Read(chunk, sizeof chunk).LastRead();
      if (n == 0) break;
      said_.append(chunk, n);
      if (said_.size() > kKeep) said_.erase(0, said_.size() - kKeep);
    }
  }

  std::function<void(int, const std::string&)> onExit_;
  std::string said_;
  wxTimer drain_;
};

// The last lines of a program's error output, without blank lines and control characters.
std::string LastLines(const std::string& text, std::size_t lines) {
  std::vector<std::string> kept;
  std::string line;
  const auto flush = [&] {
    const auto first = line.find_first_not_of(' ');
    if (first != std::string::npos) kept.push_back(line.substr(first, line.find_last_not_of(' ') - first + 1));
    line.clear();
  };
  for (char c : text) {
    if (c == '\n') {
      flush();
    } else {
      line += static_cast<unsigned char>(c) < 0x20 ? ' ' : c;
    }
  }
  flush();
  if (kept.size() > lines) kept.erase(kept.begin(), kept.end() - static_cast<std::ptrdiff_t>(lines));
  std::string out;
  for (const std::string& l : kept) out += (out.empty() ? "" : "\n") + l;
  return out;
}

// Whether argv[0] names a program that can be run (a path, or a name found on PATH).
bool CanRun(const std::string& program) {
  if (program.empty()) return false;
  if (program.find('/') != std::string::npos) return ::access(program.c_str(), X_OK) == 0;
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    const std::string dir = end > start ? dirs.substr(start, end - start) : ".";
    const std::string candidate = dir + "/" + program;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
      return true;
    }
    start = end + 1;
  }
  return false;
}

// Starts argv without a shell; onExit gets the exit status and, when quiet, the program's error
// output (on the main thread, once the program ended). False when it could not start.
bool Spawn(const std::vector<std::string>& argv, const std::string& cwd,
           std::function<void(int, const std::string&)> onExit, bool quiet = false) {
  if (argv.empty() || !CanRun(argv[0])) return false;
  std::vector<const char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(a.c_str());
  args.push_back(nullptr);
  wxExecuteEnv env;
  wxGetEnvMap(&env.env);
  if (!cwd.empty()) env.cwd = wxString::FromUTF8(cwd);
  auto* watcher = new ExitWatcher(std::move(onExit), quiet);
  const long pid = wxExecute(args.data(), wxEXEC_ASYNC, watcher, &env);
  // When no process was made the watcher is left alone: whether wxWidgets still holds it
  // is not known, and a lost watcher is cheaper than a double delete.
  return pid > 0;
}

bool Exists(const std::string& path, struct stat* st) { return !path.empty() && ::stat(path.c_str(), st) == 0; }

std::vector<std::string> OpenerFor(const std::string& path) {
  std::vector<std::string> argv = ShellOpener();
  argv.push_back(path);
  return argv;
}

// Exit status of xdg-open: 2 the file does not exist, 3 no program could open it.
constexpr int kOpenerFileMissing = 2;
constexpr int kOpenerNoProgram = 3;

// The first lines of the boxes of a failed opener; its reason follows.
const std::string kDocNotOpened = "Unable to open the selected Documentation!\t\n\n";
const std::string kHelpNotShown = "The help pages are installed but could not be shown.\t\n\n";

// The first item of the walk: the root, or its first child when the root is hidden.
wxTreeItemId FirstWalkItem(wxTreeCtrl* tree) {
  const wxTreeItemId root = tree->GetRootItem();
  if (!root.IsOk() || !tree->HasFlag(wxTR_HIDE_ROOT)) return root;
  wxTreeItemIdValue cookie;
  return tree->GetFirstChild(root, cookie);
}

// The next item in tree order whose parents are all expanded, whatever is scrolled into view.
wxTreeItemId NextVisibleItem(wxTreeCtrl* tree, wxTreeItemId item) {
  if (tree->ItemHasChildren(item) && tree->IsExpanded(item)) {
    wxTreeItemIdValue cookie;
    const wxTreeItemId child = tree->GetFirstChild(item, cookie);
    if (child.IsOk()) return child;
  }
  const wxTreeItemId root = tree->GetRootItem();
  while (item.IsOk() && item != root) {
    const wxTreeItemId sibling = tree->GetNextSibling(item);
    if (sibling.IsOk()) return sibling;
    item = tree->GetItemParent(item);
  }
  return wxTreeItemId();
}

wxTreeItemId SelectedFrom(wxTreeCtrl* tree, wxTreeItemId item) {
  while (item.IsOk() && !tree->IsSelected(item)) item = NextVisibleItem(tree, item);
  return item;
}

}  // namespace

void SetFolderTreeControl(wxTreeCtrl* tree) { gFolderTree = tree; }
wxTreeCtrl* FolderTreeControl() { return gFolderTree; }

int GetSelectedTreeItemCount() {
  wxTreeCtrl* tree = gFolderTree;
  if (!tree) return 0;
  int count = 0;
  for (wxTreeItemId item = GetFirstSelectedTreeItem(); item.IsOk(); item = GetNextSelectedTreeItem(item)) ++count;
  return count;
}

wxTreeItemId GetFirstSelectedTreeItem() {
  wxTreeCtrl* tree = gFolderTree;
  if (!tree) return wxTreeItemId();
  return SelectedFrom(tree, FirstWalkItem(tree));
}

wxTreeItemId GetNextSelectedTreeItem(const wxTreeItemId& item) {
  wxTreeCtrl* tree = gFolderTree;
  if (!tree || !item.IsOk()) return wxTreeItemId();
  return SelectedFrom(tree, NextVisibleItem(tree, item));
}

void WxMessageBoxService::ShowMessageBox(const std::string& text, const std::string& title, BoxIcon icon) {
  long style = wxOK;
  switch (icon) {
    case BoxIcon::kError: style |= wxICON_ERROR; break;
    case BoxIcon::kWarning: style |= wxICON_WARNING; break;
    case BoxIcon::kInformation: style |= wxICON_INFORMATION; break;
    case BoxIcon::kQuestion: style |= wxICON_QUESTION; break;
  }
  OnMainThread([text, title, style] { RunBox(CommandWindow(), text, title, style); });
}

namespace {
// A window that can own a dialog: on the screen, not going away, and not the wait window
// (which is destroyed under the dialog once the work ends).
bool CanOwnDialogs(wxWindow* window) {
  return window != nullptr && window->IsShown() && !window->IsBeingDeleted() &&
         dynamic_cast<CPleaseWaitDlg*>(window) == nullptr;
}
}  // namespace

wxWindow* CommandWindow() {
  if (wxWindow* focus = wxWindow::FindFocus()) {
    wxWindow* top = wxGetTopLevelParent(focus);
    if (CanOwnDialogs(top)) return top;
  }
  // Between two dialogs the focus may be nowhere yet.
  if (CanOwnDialogs(gLastCommandWindow.get())) return gLastCommandWindow.get();
  return wxTheApp ? wxTheApp->GetTopWindow() : nullptr;
}

void NoteCommandWindow(wxWindow* window) { gLastCommandWindow = window; }

int AskBox(wxWindow* parent, const std::string& text, const std::string& title, long style) {
  return RunBox(parent, text, title, style);
}

void DismissOpenBoxes() {
  for (wxGenericMessageDialog* box : gOpenBoxes) {
    if (box->IsModal()) box->EndModal(wxID_CANCEL);
  }
}

void SetHelperMessageBoxes(MessageBoxService* boxes) {
  std::lock_guard<std::mutex> lock(gMutex);
  gBoxes = boxes;
}

MessageBoxService* HelperMessageBoxes() {
  std::lock_guard<std::mutex> lock(gMutex);
  return gBoxes;
}

void PrepareFirstShow(wxTopLevelWindow& window) {
  if (!window.IsShown()) window.SetClientSize(window.GetClientSize());
}

void SetShellOpener(std::vector<std::string> argvPrefix) {
  std::lock_guard<std::mutex> lock(gMutex);
  gOpener = std::move(argvPrefix);
}

std::vector<std::string> ShellOpener() {
  std::lock_guard<std::mutex> lock(gMutex);
  return gOpener;
}

CPleaseWaitDlg::CPleaseWaitDlg(wxWindow* parent, bool topmost)
    : wxDialog(parent, kDialogId, wxEmptyString, wxDefaultPosition, wxDefaultSize,
               wxBORDER_RAISED | (topmost ? wxSTAY_ON_TOP : 0)) {
  SetClientSize(ConvertDialogToPixels(wxSize(130, 30)));
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  text_ = new wxStaticText(this, wxID_ANY, "Please Wait ...", wxDefaultPosition, wxDefaultSize,
                           wxALIGN_CENTRE_HORIZONTAL | wxST_NO_AUTORESIZE);
  text_->SetFont(wxFont(wxFontInfo(12).Family(wxFONTFAMILY_ROMAN).FaceName("Times New Roman")));
  sizer->AddStretchSpacer();
  sizer->Add(text_, 0, wxEXPAND | wxLEFT | wxRIGHT, 4);
  sizer->AddStretchSpacer();
  SetSizer(sizer);
  Layout();
  if (parent)
    CentreOnParent();
  else
    CentreOnScreen();
}

void CPleaseWaitDlg::SetText(const wxString& text) {
  text_->SetLabel(text);
  Layout();
  Update();
}

CPleaseWaitDlg* ShowPleaseWait(wxWindow* parent, bool topmost) {
  auto* dlg = new CPleaseWaitDlg(parent, topmost);
  dlg->Show();
  dlg->Raise();
  dlg->Update();
  // The work runs on this thread; let the window map and paint before it starts.
  if (wxTheApp) wxTheApp->SafeYieldFor(nullptr, wxEVT_CATEGORY_UI);
  return dlg;
}

void RunOpener(const std::string& target, std::function<void(const OpenerResult&)> done, const std::string& cwd) {
  OnMainThread([target, cwd, done = std::move(done)] {
    const bool started = Spawn(
        OpenerFor(target), cwd,
        [done](int status, const std::string& said) {
          if (done) done(OpenerResult{true, status, LastLines(said, 1)});
        },
        true);
    if (!started && done) done(OpenerResult{});
  });
}

std::string OpenerFailureText(const OpenerResult& result) {
  const std::vector<std::string> opener = ShellOpener();
  const std::string name = opener.empty() ? std::string("the desktop's opener") : "\"" + opener[0] + "\"";
  if (!result.started) return "The program that opens files on this desktop, " + name + ", cannot be run.";
  if (!result.said.empty()) return name + " reported:\n" + result.said;
  return name + " ended with status " + std::to_string(result.status) + " without opening it.";
}

void OpenWebAddress(const std::string& browser, const std::string& url,
                    std::function<void(const std::string& why)> done) {
  if (!browser.empty()) {
    const bool started = StartProgram({browser, url});
    if (done) done(started ? std::string() : "\"" + browser + "\" cannot be run.");
    return;
  }
  // Whether the opener found a program is known when it ends.
  RunOpener(url, [done = std::move(done)](const OpenerResult& r) {
    if (done) done(r.Opened() ? std::string() : OpenerFailureText(r));
  });
}

void OpenDocumentFile(const std::string& path) {
  OnMainThread([path] {
    struct stat st {};
    if (!Exists(path, &st)) {
      Box(str::kDocMissing, "", str::kDocTitle);
      return;
    }
    // Anything but a document goes to the opener as its folder, never as a program to run.
    RunOpener(DocumentOpenTarget(path), [](const OpenerResult& r) {
      if (r.Opened()) return;
      if (r.started && r.status == kOpenerFileMissing)
        Box(str::kDocMissing, "", str::kDocTitle);
      else if (r.started && r.status == kOpenerNoProgram)
        Box(str::kDocNoProgram, "", str::kDocTitle);
      else
        Box(kDocNotOpened + OpenerFailureText(r), str::kDocTitle);
    });
  });
}

void OpenInTextEditor(const std::string& path, std::function<void()> onFailure) {
  RunOpener(path, [onFailure](const OpenerResult& r) {
    if (!r.Opened() && onFailure) onFailure();
  });
}

bool StartProgram(const std::vector<std::string>& argv, const std::string& cwd) { return Spawn(argv, cwd, nullptr); }

void LaunchUserApplication(const AppSettings& settings, std::size_t index) {
  const std::string path = index < settings.Paths.size() ? settings.Paths[index] : std::string();
  const std::string dir =
      index < settings.WorkingDirectories.size() ? settings.WorkingDirectories[index] : std::string();
  OnMainThread([path, dir] {
    struct stat st {};
    if (!Exists(path, &st)) {
      Box(LoadResString(str::kAppMissing) + path + " \t", str::kErrorTitle);
      return;
    }
    struct stat dirSt {};
    const std::string cwd = Exists(dir, &dirSt) && S_ISDIR(dirSt.st_mode) ? dir : std::string();
    if (S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0) {
      if (!Spawn({path}, cwd, nullptr)) Box(str::kAppLaunchFailed, "", str::kErrorTitle);
      return;
    }
    RunOpener(
        path,
        [path](const OpenerResult& r) {
          if (r.Opened()) return;
          if (r.started && r.status == kOpenerFileMissing)
            Box(LoadResString(str::kAppMissing) + path + " \t", str::kErrorTitle);
          else
            Box(str::kAppLaunchFailed, "", str::kErrorTitle);
        },
        cwd);
  });
}

bool OpenHelpTopic(unsigned long data, bool showError, HelpCommand command) {
  const std::string page = ResolveHelpPage(HelpFolder(), command, data);
  if (page.empty()) {
    if (showError) Box(str::kHelpMissing, "", str::kHelpTitle);
    return false;
  }
  // Whether a browser took the page is known only when the opener ends; the window goes on
  // meanwhile and the box comes then. The pages are there: a failure is the opener's, and the
  // box says so in its words.
  const auto done = [showError](const OpenerResult& r) {
    if (r.Opened() || !showError) return;
    if (r.started && r.status == kOpenerFileMissing)
      Box(str::kHelpMissing, "", str::kHelpTitle);
    else
      Box(kHelpNotShown + OpenerFailureText(r), str::kHelpTitle);
  };
  const auto open = [page, done] {
    const bool started = Spawn(
        OpenerFor(page), {},
        [done](int status, const std::string& said) {
          done(OpenerResult{true, status, LastLines(said, 1)});
        },
        true);
    if (!started) done(OpenerResult{});
    return started;
  };
  if (wxIsMainThread() || !wxTheApp) return open();
  OnMainThread([open] { open(); });
  return true;
}

namespace {
std::string WxFilter(std::string filter) {
  while (!filter.empty() && filter.back() == '|') filter.pop_back();
  return filter;
}
}  // namespace

std::optional<std::string> ChooseFileToOpen(wxWindow* parent, const std::string& title, const std::string& filter) {
  wxFileDialog dlg(parent, title, "", "", WxFilter(filter), wxFD_OPEN | wxFD_FILE_MUST_EXIST);
  if (dlg.ShowModal() != wxID_OK) return std::nullopt;
  return dlg.GetPath().utf8_string();
}

std::optional<std::string> ChooseFileToSave(wxWindow* parent, const std::string& title, const std::string& filter,
                                            const std::string& extension) {
  wxString folder;
  wxString name = "*." + extension;
  for (;;) {
    // The question about replacing a file is ours, not the chooser's: the chooser would ask
    // about the name as typed, before the extension is added to it.
    wxFileDialog dlg(parent, title, folder, name, WxFilter(filter), wxFD_SAVE);
    if (dlg.ShowModal() != wxID_OK) return std::nullopt;
    std::filesystem::path path(dlg.GetPath().utf8_string());
    if (path.extension().empty()) path += "." + extension;
    std::error_code error;
    if (!std::filesystem::exists(path, error)) return path.string();
    const std::string question =
        "A file named \"" + path.filename().string() + "\" already exists.\nDo you want to replace it?";
    if (AskBox(parent, question, title, wxYES_NO | wxICON_WARNING) == wxID_YES) return path.string();
    // No keeps the file: back to the chooser, in the same folder with the same name.
    folder = wxString::FromUTF8(path.parent_path().string());
    name = wxString::FromUTF8(path.filename().string());
  }
}

}  // namespace lh::console
