// The console's process-wide objects. They are members of one object in the order they come
// to life, so they are constructed in exactly this order and destroyed in the reverse order;
// the application object is made after them and destroyed before them.
#pragma once

#include "app_settings.hpp"
#include "device_table.hpp"
#include "http_session.hpp"
#include "legacy_converter.hpp"
#include "model_tables.hpp"
#include "profile_file.hpp"
#include "secure_channel.hpp"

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

struct ConsoleGlobals {
  SettingKeyTable GeneralSettingKeys{SettingKeyTable::Which::kGeneral};
  SettingKeyTable PortSettingKeys{SettingKeyTable::Which::kPort};
  CUIStruct DeviceTable;
  // The device whose properties window is to come to the front; empty at start.
  std::string FlashTargetName;
  AppSettings Settings;
  CProfileFile EventLog;
  CProfileFile NotesFile;
  CLHHttpSession HttpSession;
  CSecureChannel SecureChannel;
  StatusBarSlot StatusBar;

  AmbrelleLayer Ambrelle;
};

// Points the objects at their files and at each other: the settings file, the default
// session, the message boxes, the broadcast of registered messages, the family layers known
// so far. Reads no file.
void WireConsoleGlobals(ConsoleGlobals& globals, MessageBoxService* boxes, WindowBroadcaster* broadcaster = nullptr);

}  // namespace lh::console
