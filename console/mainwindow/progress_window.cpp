/*
 * Shows a modal window with a text line and a moving bar on the main thread while a job runs on a
 * worker thread. Texts cross over through one pending slot guarded by a mutex: callers fill it,
 * and the window's timer empties it. When the job ends, the worker posts a close request to the
 * main thread instead of touching the window itself. A process-wide weak pointer lets code without
 * a handle reach the object made last.
 */
#include "mainwindow/progress_window.hpp"

#include <wx/app.h>
#include <wx/sizer.h>

#include <thread>

namespace lh::console {
namespace {

std::mutex currentMutex;
// Weak, so this record does not keep a finished progress thread alive; Current gives null once its
// owners are gone.
std::weak_ptr<CProgressThread> current;

}  // namespace

std::shared_ptr<CProgressThread> CProgressThread::Create(ProgressTimings timings) {
  std::shared_ptr<CProgressThread> thread(new CProgressThread(timings));
  std::lock_guard<std::mutex> lock(currentMutex);
  current = thread;
  return thread;
}

std::shared_ptr<CProgressThread> CProgressThread::Current() {
  std::lock_guard<std::mutex> lock(currentMutex);
  return current.lock();
}

void SetProgressText(const std::string& text) {
  if (auto thread = CProgressThread::Current()) thread->SetProgressText(text);
}

void CProgressThread::SetProgressText(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!open_) return;
  pending_ = text;
  dirty_ = true;
}

void CProgressThread::Opened(CProgressCtrlDlg* window) {
  std::lock_guard<std::mutex> lock(mutex_);
  open_ = true;
  pending_ = kInitialText;
  dirty_ = true;
  window_ = window;
}

void CProgressThread::Closed() {
  std::lock_guard<std::mutex> lock(mutex_);
  open_ = false;
  dirty_ = false;
  window_ = nullptr;
}

// One slot, not a queue: if A, B and C are set between two ticks, the window shows just C.
bool CProgressThread::TakePending(std::string* text) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!dirty_) return false;
  *text = pending_;
  dirty_ = false;
  return true;
}

// The job must handle its own exceptions, because one that leaves the thread function ends the
// program.
void CProgressThread::Run(const std::function<void()>& work) {
  auto self = shared_from_this();
  CProgressCtrlDlg dialog(self);
  // The worker asks for the close on the main thread; the window exists until ShowModal ends.
  std::thread worker([self, work] {
    work();
    std::this_thread::sleep_for(self->timings_.closeDelay);
    wxTheApp->CallAfter([self] {
      // Read here without the lock, as the pointer is also set and cleared on the main thread. It
      // is null once the window has closed.
      if (self->window_ != nullptr) self->window_->RequestClose();
    });
  });
  dialog.ShowModal();
  worker.join();
}

CProgressCtrlDlg::CProgressCtrlDlg(std::shared_ptr<CProgressThread> thread, wxWindow* parent)
    : wxDialog(parent, kDialogId, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxBORDER_RAISED),
      thread_(std::move(thread)),
      timer_(this) {
  // The font comes first because the dialog units below are converted to pixels by the window's
  // font.
  SetFont(wxFont(wxFontInfo(12).Family(wxFONTFAMILY_ROMAN).FaceName("Times New Roman")));
  SetEscapeId(wxID_NONE);
  SetAffirmativeId(wxID_NONE);
  text_ = new wxStaticText(this, kTextId, CProgressThread::kInitialText, wxDefaultPosition,
                           wxDLG_UNIT(this, wxSize(175, 18)), wxALIGN_CENTRE_HORIZONTAL | wxST_NO_AUTORESIZE);
  bar_ = new wxGauge(this, kBarId, kRange, wxDefaultPosition, wxDLG_UNIT(this, wxSize(174, 13)),
                     wxGA_HORIZONTAL | wxGA_SMOOTH);
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(text_, 0, wxALIGN_CENTRE_HORIZONTAL | wxLEFT | wxRIGHT | wxTOP, wxDLG_UNIT(this, wxSize(6, 0)).x);
  sizer->Add(bar_, 0, wxALIGN_CENTRE_HORIZONTAL | wxALL, wxDLG_UNIT(this, wxSize(6, 0)).x);
  SetSizer(sizer);
  SetClientSize(wxDLG_UNIT(this, wxSize(188, 45)));
  CentreOnScreen();

  thread_->Opened(this);
  Bind(wxEVT_CHAR_HOOK, &CProgressCtrlDlg::OnCharHook, this);
  Bind(wxEVT_CLOSE_WINDOW, &CProgressCtrlDlg::OnClose, this);
  Bind(wxEVT_TIMER, [this](wxTimerEvent&) { Tick(); });
  if (thread_->Timings().tick.count() > 0) timer_.Start(static_cast<int>(thread_->Timings().tick.count()));
}

// Covers a window destroyed without a close event; after OnClose both calls simply repeat.
CProgressCtrlDlg::~CProgressCtrlDlg() {
  timer_.Stop();
  thread_->Closed();
}

void CProgressCtrlDlg::Tick() {
  std::string text;
  if (thread_->TakePending(&text)) text_->SetLabel(wxString::FromUTF8(text));
  // The bar shows activity, not a fraction: a fixed step, from the left again when full.
  const int next = bar_->GetValue() + kStep;
  // With a step of 10 and a range of 5000, 4990 goes to 5000, and the next tick would give 5010
  // and so starts again at 0.
  bar_->SetValue(next > kRange ? 0 : next);
}

void CProgressCtrlDlg::RequestClose() {
  closeRequested_ = true;
  Close();
}

void CProgressCtrlDlg::OnCharHook(wxKeyEvent& event) {
  const int key = event.GetKeyCode();
  if (key == WXK_RETURN || key == WXK_NUMPAD_ENTER || key == WXK_ESCAPE) return;
  event.Skip();
}

void CProgressCtrlDlg::OnClose(wxCloseEvent& event) {
  // RequestClose sends a close that can be vetoed too, so the flag is what tells it from a user's
  // close.
  if (!closeRequested_ && event.CanVeto()) {
    event.Veto();
    return;
  }
  timer_.Stop();
  thread_->Closed();
  if (IsModal())
    EndModal(wxID_OK);
  else
    Hide();
}

}  // namespace lh::console
