// The console's process-wide objects. They are members of one object in the order they come
// to life, so they are constructed in exactly this order and destroyed in the reverse order;
// the application object is made after them and destroyed before them.
#pragma once

#include "core/files/app_settings.hpp"
#include "core/files/legacy_converter.hpp"
#include "core/files/profile_file.hpp"
#include "core/net/cert_pin_store.hpp"
#include "core/net/http_session.hpp"
#include "core/net/secure_channel.hpp"
#include "core/table/device_table.hpp"
#include "core/table/model_tables.hpp"

#include <memory>
#include <mutex>
#include <set>
#include <string>

class wxStatusBar;

namespace lh::console {

// The main window's status bar object. Its window is made by the main window; until then,
// and after it is gone, the slot is empty.
struct StatusBarSlot {
  wxStatusBar* bar = nullptr;
};

// The Ambrelle line in the device table's dispatch: its devices are recorded by hand only.
class AmbrelleLayer : public AmbrelleFamily {
 public:
  int AmbrelleRefreshDevice(const std::string& name) override;
};

// Tells the user, once per device and key, that a device's certificate key was refused, once
// per device that its weak key is let through by its older-TLS setting, and once per device
// and port that a password was not sent over plain HTTP because the stored keys cannot be read. A key pinned on
// first use and a refused key also go to the event log, with the device, its address, the port
// and the key file.
class KeyChangeNotices : public TlsNoticeSink {
 public:
  KeyChangeNotices(MessageBoxService* boxes, const CertPinStore* store) : boxes_(boxes), store_(store) {}
  void SetEventLog(CProfileFile* log, const AppSettings* settings, const CUIStruct* table);
  void KeyPinned(const KeyPinEvent& event) override;
  void KeyRefused(const KeyPinEvent& event, const std::string& message) override;
  void WeakKeyAllowed(const KeyPinEvent& event, const std::string& message) override;
  void PlainHttpRefused(const KeyPinEvent& event) override;
  void PlainPasswordWithheld(const KeyPinEvent& event, const std::string& message) override;

 private:
  // false when this was told before.
  bool FirstTime(const std::string& key);
  void Show(const std::string& text, BoxIcon icon);
  // "device "<name>" (address a, port p, service, key file f)".
  std::string Describe(const KeyPinEvent& event) const;
  void Log(const std::string& text);

  MessageBoxService* boxes_;
  CProfileFile* log_ = nullptr;
  const AppSettings* settings_ = nullptr;
  const CUIStruct* table_ = nullptr;
  const CertPinStore* store_;
  std::mutex mutex_;
  std::set<std::string> told_;
};

class WxCredentialsProvider;

// Where the devices' certificate keys are kept: the one place that names the folder.
std::string CertificateKeyFolder();

struct ConsoleGlobals {
  ConsoleGlobals();
  ~ConsoleGlobals();

  SettingKeyTable GeneralSettingKeys{SettingKeyTable::Which::kGeneral};
  SettingKeyTable PortSettingKeys{SettingKeyTable::Which::kPort};
  CUIStruct DeviceTable;
  // The device whose properties window is to come to the front; empty at start.
  std::string FlashTargetName;
  AppSettings Settings;
  CProfileFile EventLog;
  CProfileFile NotesFile;
  // What the HTTP session and the secure channel are given; they outlive both.
  std::unique_ptr<CertPinStore> PinStore;
  std::unique_ptr<KeyChangeNotices> KeyNotices;
  std::unique_ptr<WxCredentialsProvider> Credentials;
  CLHHttpSession HttpSession;
  CSecureChannel SecureChannel;
  StatusBarSlot StatusBar;

  AmbrelleLayer Ambrelle;
};

// Points the objects at their files and at each other: the settings file, the default
// session, the message boxes, the broadcast of registered messages, the family layers known
// so far, the certificate keys, the key notices and the credentials dialog of the HTTP
// session and the secure channel. Reads no file.
void WireConsoleGlobals(ConsoleGlobals& globals, MessageBoxService* boxes, WindowBroadcaster* broadcaster = nullptr);

}  // namespace lh::console
