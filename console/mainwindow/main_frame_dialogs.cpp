// The main window's side of the detail panes and of the dialogs it opens itself.
#include "mainwindow/console_views.hpp"
#include "mainwindow/main_frame.hpp"
#include "mainwindow/polling_window.hpp"
#include "mainwindow/small_dialogs.hpp"
#include "shared/console_globals.hpp"

namespace lh::console {

DetailPaneSink* CMainFrame::ListDetailsPane() { return TheListDetailsView(); }

DetailPaneSink* CMainFrame::TreeDetailsPane() { return TheTreeDetailsView(); }

void CMainFrame::OnOptions() {
  COptionsDlg dlg(this, globals_.Settings, &globals_.EventLog, DialogAsk{deps_.boxes, {}});
  if (dlg.ShowModal() != wxID_OK) return;
  if (polling_) {
    polling_->controller.RestartTimer();
    return;
  }
  timer_.Stop();
  if (globals_.Settings.PollingInterval != 0) timer_.Start(globals_.Settings.PollingInterval);
}

}  // namespace lh::console
