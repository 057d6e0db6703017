/*
 * Connects the console's shared objects with each other and turns events about devices'
 * certificate keys into log lines and message boxes. WireConsoleGlobals creates the pin store and
 * the notices, hands both to the HTTP session and the secure channel, then sets up the settings,
 * the files and the device table. Refusals and warnings pass through one set of remembered keys,
 * so repeated polling does not repeat them.
 */
#include "shared/console_globals.hpp"

#include "core/base/console_helpers.hpp"
#include "core/base/string_table.hpp"
#include "core/table/session_file.hpp"
#include "shared/credentials_dlg.hpp"

#include <wx/app.h>

#include <sys/stat.h>

namespace lh::console {

// The full qualification is needed: the bare name would find this method and call it without end.
int AmbrelleLayer::AmbrelleRefreshDevice(const std::string& name) { return ::lh::console::AmbrelleRefreshDevice(name); }

ConsoleGlobals::ConsoleGlobals() = default;

ConsoleGlobals::~ConsoleGlobals() {
  // The provider is null when the globals were never wired.
  if (Credentials) Credentials->Close();
}

std::string CertificateKeyFolder() { return GetProgramPath("certificate-keys"); }

bool KeyChangeNotices::FirstTime(const std::string& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  // insert tells whether the key was new, so test and record are one step under the lock: of two
  // threads with the same event, only one reports it.
  return told_.insert(key).second;
}

void KeyChangeNotices::Show(const std::string& text, BoxIcon icon) {
  if (!boxes_) return;
  // Told from inside a TLS handshake: the box comes afterwards, never as a modal loop there.
  MessageBoxService* boxes = boxes_;
  const std::string title = LoadResString(icon == BoxIcon::kError ? str::kErrorTitle : str::kWarningTitle);
  // Captures copies and the service pointer, not this, so the box can still be shown after the
  // notices object has gone; the service must still exist then.
  const auto show = [boxes, text, title, icon] { boxes->ShowMessageBox(text, title, icon); };
  // Without an application object there is no event loop to wait for, so the box is shown at once.
  if (wxTheApp)
    wxTheApp->CallAfter(show);
  else
    show();
}

void KeyChangeNotices::SetEventLog(CProfileFile* log, const AppSettings* settings, const CUIStruct* table) {
  log_ = log;
  settings_ = settings;
  table_ = table;
}

std::string KeyChangeNotices::Describe(const KeyPinEvent& event) const {
  // The address stands in for the name until a row other than a folder has it; the first such row
  // wins. With no row or store, address A on port 443 for HTTPS reads: device "A" (address A, port
  // 443, HTTPS).
  std::string name = event.device;
  if (table_) {
    for (const DeviceRecord& row : table_->Snapshot()) {
      if (row.Kind != DeviceKind::Folder && row.IpAddress == event.device) {
        name = row.Name;
        break;
      }
    }
  }
  std::string text = "device \"" + name + "\" (address " + event.device + ", port " + std::to_string(event.port) +
                     ", " + event.service;
  if (store_) text += ", key file " + store_->PathFor(event.device, event.port);
  return text + ")";
}

// EnableLogging still turns these lines off, and nothing is written before SetEventLog has been
// called.
void KeyChangeNotices::Log(const std::string& text) {
  // Whatever kinds of events the user chose: a key trusted or refused is always worth a line.
  if (log_ && settings_ && settings_->EnableLogging) log_->LogEvent(1, text);
}

void KeyChangeNotices::KeyPinned(const KeyPinEvent& event) {
  // Does not pass through FirstTime and shows no box.
  Log("Certificate key of " + Describe(event) + " trusted on first use: SHA-256 " + event.fingerprint);
}

// The fingerprint is part of the remembered key, so a different refused key from the same device
// and port is told again.
void KeyChangeNotices::KeyRefused(const KeyPinEvent& event, const std::string& message) {
  // Polling asks the same device again and again: one box and one entry per device and key.
  if (!FirstTime(event.device + "|" + std::to_string(event.port) + "|" + event.service + "|" + event.fingerprint))
    return;
  Log("Certificate key of " + Describe(event) + " refused: SHA-256 " + event.fingerprint + ". " + message);
  std::string text = message;
  if (store_) {
    // A key refused as too weak may have no trusted key beside it.
    const std::string path = store_->PathFor(event.device, event.port);
    // lstat looks at the entry itself, so a symbolic link counts even when its target is missing.
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) text += "\n\nThe trusted key is kept in " + path;
  }
  Show(text, BoxIcon::kError);
}

void KeyChangeNotices::PlainHttpRefused(const KeyPinEvent& event) {
  // The prefix keeps this kind of notice apart from the others in the shared set, so a refusal
  // told earlier does not silence it.
  if (!FirstTime("plain|" + event.device + "|" + std::to_string(event.port))) return;
  Log("Warning: " + Describe(event) +
      " was said not to be secured, but its certificate key is trusted: it is still reached over HTTPS only");
}

void KeyChangeNotices::PlainPasswordWithheld(const KeyPinEvent& event, const std::string& message) {
  if (!FirstTime("withheld|" + event.device + "|" + std::to_string(event.port))) return;
  Log("Warning: " + message);
  Show(message, BoxIcon::kError);
}

void KeyChangeNotices::WeakKeyAllowed(const KeyPinEvent& event, const std::string& message) {
  // Remembered by device alone: one warning covers all its ports and services.
  if (!FirstTime("weak|" + event.device)) return;
  Show(message, BoxIcon::kWarning);
}

void WireConsoleGlobals(ConsoleGlobals& g, MessageBoxService* boxes, WindowBroadcaster* broadcaster) {
  // The store comes first because the notices take its pointer, and the session and channel below
  // take both.
  g.PinStore = std::make_unique<CertPinStore>(CertificateKeyFolder());
  g.KeyNotices = std::make_unique<KeyChangeNotices>(boxes, g.PinStore.get());
  g.KeyNotices->SetEventLog(&g.EventLog, &g.Settings, &g.DeviceTable);
  // A provider set before this call is kept, so a caller can supply its own.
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
