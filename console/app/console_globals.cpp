/*
 * Connects the console's long-lived objects at start and shows notices about device keys.
 * WireConsoleGlobals makes the pin store first, since the notices and both connection objects are
 * handed its plain pointer, then gives the settings, the log files and the device table their
 * paths and partners. Later, KeyRefused and WeakKeyAllowed pass through FirstTime, where a repeat
 * stops, and Show leaves the box to the event loop.
 */
#include "console_globals.hpp"

#include "console_helpers.hpp"
#include "credentials_dlg.hpp"
#include "session_file.hpp"
#include "string_table.hpp"

#include <wx/app.h>

namespace lh::console {

int AmbrelleLayer::AmbrelleRefreshDevice(const std::string& name) { return ::lh::console::AmbrelleRefreshDevice(name); }

ConsoleGlobals::ConsoleGlobals() = default;

ConsoleGlobals::~ConsoleGlobals() {
  if (Credentials) Credentials->Close();
}

std::string CertificateKeyFolder() { return GetProgramPath("certificate-keys"); }

// insert reports whether the key was new, so test and record are one step under the lock: of two
// threads with the same key, one gets true.
bool KeyChangeNotices::FirstTime(const std::string& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  return told_.insert(key).second;
}

void KeyChangeNotices::Show(const std::string& text, BoxIcon icon) {
  if (!boxes_) return;
  // Told from inside a TLS handshake: the box comes afterwards, never as a modal loop there.
  MessageBoxService* boxes = boxes_;
  const std::string title = LoadResString(icon == BoxIcon::kError ? str::kErrorTitle : str::kWarningTitle);
  // Captures copies and the service pointer, not this or the references, since the text passed in
  // may be gone when the event loop runs it.
  const auto show = [boxes, text, title, icon] { boxes->ShowMessageBox(text, title, icon); };
  if (wxTheApp)
    wxTheApp->CallAfter(show);
  else
    show();
}

void KeyChangeNotices::KeyRefused(const KeyPinEvent& event, const std::string& message) {
  // Polling asks the same device again and again: one box per device and key is enough.
  if (!FirstTime(event.device + "|" + std::to_string(event.port) + "|" + event.service + "|" + event.fingerprint))
    return;
  std::string text = message;
  if (store_) text += "\n\nThe trusted key is kept in " + store_->PathFor(event.device, event.port);
  Show(text, BoxIcon::kError);
}

void KeyChangeNotices::WeakKeyAllowed(const KeyPinEvent& event, const std::string& message) {
  // The prefix keeps these keys apart from those of KeyRefused in the shared set; port and service
  // are left out, so a device gets one such box.
  if (!FirstTime("weak|" + event.device)) return;
  Show(message, BoxIcon::kWarning);
}

void WireConsoleGlobals(ConsoleGlobals& g, MessageBoxService* boxes, WindowBroadcaster* broadcaster) {
  g.PinStore = std::make_unique<CertPinStore>(CertificateKeyFolder());
  g.KeyNotices = std::make_unique<KeyChangeNotices>(boxes, g.PinStore.get());
  // A provider set beforehand is kept; the HTTP session below gets a plain pointer to whichever is
  // there.
  if (!g.Credentials) g.Credentials = std::make_unique<WxCredentialsProvider>();
  g.HttpSession.SetPinStore(g.PinStore.get());
  g.HttpSession.SetNoticeSink(g.KeyNotices.get());
  g.HttpSession.SetCredentialsProvider(g.Credentials.get());
  g.SecureChannel.SetPinStore(g.PinStore.get());
  g.SecureChannel.SetNoticeSink(g.KeyNotices.get());

  g.Settings.Configure(GetProgramPath("LTHDCfg.ini"), GetProgramPath("LTHDLog.lhl"), boxes);
  for (CProfileFile* file : {&g.EventLog, &g.NotesFile}) {
    file->SetMessageBoxes(boxes);
    file->SetSettings(&g.Settings);
  }
  TableEnvironment env;
  env.settings = &g.Settings;
  env.eventLog = &g.EventLog;
  env.notesFile = &g.NotesFile;
  env.boxes = boxes;
  env.broadcaster = broadcaster;
  env.defaultSessionPath = GetProgramPath(kDefaultSessionName);
  env.backupSessionPath = GetProgramPath(kBackupSessionName);
  env.secondLinePrefix = kSecondLinePrefix;
  g.DeviceTable.SetEnvironment(std::move(env));
  FamilyLayers layers;
  layers.ambrelle = &g.Ambrelle;
  g.DeviceTable.SetFamilyLayers(layers);
}

}  // namespace lh::console
