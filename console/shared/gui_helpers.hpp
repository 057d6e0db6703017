// The console's shared helpers that need windows or start programs: message boxes, the
// "Please Wait ..." window, documents, user applications and help pages. Programs are
// started with argument vectors, never through a shell.
#pragma once

#include "core/base/console_helpers.hpp"
#include "core/base/core_services.hpp"

#include <wx/dialog.h>
#include <wx/stattext.h>
#include <wx/toplevel.h>
#include <wx/treebase.h>

class wxTreeCtrl;

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lh::console {

class AppSettings;

// Message boxes as wxWidgets shows them; from another thread a box is shown by the main thread.
class WxMessageBoxService : public MessageBoxService {
 public:
  void ShowMessageBox(const std::string& text, const std::string& title, BoxIcon icon) override;
};

// Main thread: the window whose command is running, for the dialogs and boxes it opens: the
// console window that holds the focus, else the one the user last worked in, else the main
// window. The console's windows tell when they become active (NoteCommandWindow).
wxWindow* CommandWindow();
void NoteCommandWindow(wxWindow* window);

// Main thread: a question box (wxYES_NO, wxCANCEL and an icon in style); the button's id,
// wxID_YES, wxID_NO or wxID_CANCEL. DismissOpenBoxes ends it as cancelled.
int AskBox(wxWindow* parent, const std::string& text, const std::string& title, long style);

// Main thread: ends every box of WxMessageBoxService and AskBox that is open, as if cancelled.
// The end of the session does not wait for an answer that nobody will give.
void DismissOpenBoxes();

// Where the helpers below show their boxes (null: nowhere). Set at start-up.
void SetHelperMessageBoxes(MessageBoxService* boxes);
MessageBoxService* HelperMessageBoxes();

// The program that opens documents and pages with the user's default application; its
// arguments come first, then the file. Default: xdg-open.
void SetShellOpener(std::vector<std::string> argvPrefix);
std::vector<std::string> ShellOpener();

// Before a top-level window's first Show(): sets the client size it has. Given only an outer
// size, wxGTK holds the first show back until the window manager tells its frame sizes, and
// lays the window out 2 pixels wide meanwhile: toolbars, scroll bars and their drawing get
// negative sizes. With a client size it shows the window at once at that size.
void PrepareFirstShow(wxTopLevelWindow& window);

// The small modeless window shown for the length of work on the calling thread.
class CPleaseWaitDlg : public wxDialog {
 public:
  static constexpr int kDialogId = 225;
  CPleaseWaitDlg(wxWindow* parent, bool topmost);
  void SetText(const wxString& text);
  wxString GetText() const { return text_->GetLabel(); }

 private:
  wxStaticText* text_;
};

// The main window's folder tree, published by the tree view (null while there is none).
// The walks below run on the main thread only.
void SetFolderTreeControl(wxTreeCtrl* tree);
wxTreeCtrl* FolderTreeControl();
// Selected items among the first root item and every visible item (one whose parents are
// all expanded), in tree order.
int GetSelectedTreeItemCount();
wxTreeItemId GetFirstSelectedTreeItem();
wxTreeItemId GetNextSelectedTreeItem(const wxTreeItemId& item);

// Creates the window, shows it (topmost, or just above the parent) and lets it paint; the
// caller destroys it when the work is done.
CPleaseWaitDlg* ShowPleaseWait(wxWindow* parent, bool topmost = true);

// How a run of the desktop's opener ended.
struct OpenerResult {
  bool started = false;  // false: the opener could not be run at all
  int status = 0;        // its exit status
  std::string said;      // the last line it wrote on its error output
  bool Opened() const { return started && status == 0; }
};

// Hands target to the desktop's opener (ShellOpener) without waiting for it; done runs on the
// main thread once the opener has ended, or at once when it could not start. What the opener
// prints is kept from the terminal.
void RunOpener(const std::string& target, std::function<void(const OpenerResult&)> done, const std::string& cwd = {});

// Why the opener did not open its target, for a box or the log: its own words, else its exit
// status, or that it cannot be run at all.
std::string OpenerFailureText(const OpenerResult& result);

// Opens a web address in browser (a program path; empty: the desktop's opener takes it). done
// runs on the main thread: with an empty text once the page was handed over, else with why
// it was not, for the user.
void OpenWebAddress(const std::string& browser, const std::string& url,
                    std::function<void(const std::string& why)> done);

// Opens a documentation file with the user's default application; a file that is not a
// document (DocumentOpenTarget) is shown in its folder instead.
void OpenDocumentFile(const std::string& path);

// Opens a text file in the user's text editor (the opener's choice for text); onFailure runs
// on the main thread when no editor could be started or the opener gave up.
void OpenInTextEditor(const std::string& path, std::function<void()> onFailure);

// Starts a program with its arguments, in cwd when given, without waiting for it. False when
// it could not be started.
bool StartProgram(const std::vector<std::string>& argv, const std::string& cwd = {});

// Starts entry index of the Applications menu: a program is run directly, in its working
// folder; any other file is opened like a document. The caller passes an index below the
// number of entries.
void LaunchUserApplication(const AppSettings& settings, std::size_t index);

// The desktop's file chooser. Filters are wx filters ("Name (*.x)|*.x"); a trailing "||"
// is allowed. Open asks for an existing file; Save adds the extension when the name has none
// and asks before it replaces the file of that final name (No goes back to the chooser).
// None when cancelled.
std::optional<std::string> ChooseFileToOpen(wxWindow* parent, const std::string& title, const std::string& filter);
std::optional<std::string> ChooseFileToSave(wxWindow* parent, const std::string& title, const std::string& filter,
                                            const std::string& extension);

// Opens the help page for the command and data (a context id for kContext). True when the
// page was handed to the opener; when the opener then fails (no browser, no page) and
// showError is set, the help error box comes once it has ended.
bool OpenHelpTopic(unsigned long data, bool showError, HelpCommand command);

}  // namespace lh::console
