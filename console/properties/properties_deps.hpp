// What a properties window is given: the console's objects, its pages per family and the
// few effects that tests replace (questions, the outside browser).
#pragma once

#include "properties/property_page.hpp"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lh {
class CertPinStore;
class TlsNoticeSink;
namespace msgbus {
class MessageBus;
}
}  // namespace lh

namespace lh::console {

struct ConsoleGlobals;
class MessageBoxService;
class FieldSelector;

// The family pages of the window. Each returns the page already given its data, or null while
// the family's page is not there.
struct FamilyPageFactory {
  std::function<PropertyPage*(wxWindow* parent, DeviceRecord* workingCopy, const std::string& networkLine)>
      deviceServerGeneral;
  std::function<PropertyPage*(wxWindow* parent, int style, int portCount, bool editable,
                              const std::vector<std::string>& lines)>
      deviceServerSoftware;
  std::function<PropertyPage*(wxWindow* parent, DeviceRecord* workingCopy)> switchGeneral;
  std::function<PropertyPage*(wxWindow* parent, DeviceRecord* workingCopy)> ioLinkGeneral;
  std::function<PropertyPage*(wxWindow* parent, const std::string& configText)> ioLinkSoftware;
  std::function<PropertyPage*(wxWindow* parent, DeviceRecord* workingCopy)> otherGeneral;
};

// The console's own pages (family_pages.cpp).
FamilyPageFactory DefaultFamilyPages();

// The answers of the close question.
enum class CloseAnswer { kYes, kNo, kCancel };

struct PropertiesDeps {
  ConsoleGlobals* globals = nullptr;
  msgbus::MessageBus* bus = nullptr;   // null: the console's own bus
  MessageBoxService* boxes = nullptr;  // null: no boxes
  FamilyPageFactory pages = DefaultFamilyPages();
  // The Yes/No/Cancel question of closing; null asks with a message box.
  std::function<CloseAnswer(const std::string& text, const std::string& title)> askClose;
  // Opens an address in the outside browser; null starts the default browser.
  std::function<void(const std::string& address)> openOutside;
  // Runs Apply before the window closes; null while there is none.
  std::function<void()> apply;
  // An IO-Link master's web API text (IOLinkGetData), read on the window's worker; null: none.
  std::function<std::string(const std::string& name, const std::string& apiPath)> ioLinkGetData;
  // A device server's writes, run on the window's worker with the device's name; non-zero is
  // success. Null: the write cannot be done (it counts as failed).
  std::function<int(const std::string& name)> setDeviceIpInfo;       // layer 2, from the row
  std::function<int(const std::string& name)> setBootloaderTimeout;  // the row's byte
  std::function<int(const std::string& name)> webRebootDevice;
  std::function<int(const std::string& name)> refreshDevice;  // the row read again from the device
  // A switch's address writes (SetSwitchDhcpMode, SetSwitchIpSettings): the new settings are
  // in the row, `current` is the row as the switch still is (where it is reached); non-zero is
  // success. Null: cannot be done.
  std::function<int(const std::string& name, const DeviceRecord& current)> setSwitchDhcpMode;
  std::function<int(const std::string& name, const DeviceRecord& current)> setSwitchIpSettings;
  // An IO-Link master's writes: the address settings (IOLinkSetIPSettings, `current` as for the
  // switches), the configuration text POSTed to "/api/config/data" (the reply; nullopt when the
  // master has no address or no connection opened) and the row read again (IOLinkRefreshDevice).
  std::function<int(const std::string& name, const DeviceRecord& current)> ioLinkSetIpSettings;
  std::function<std::optional<std::string>(const std::string& name, const std::string& text)> ioLinkPostConfig;
  std::function<int(const std::string& name)> ioLinkRefreshDevice;
  // The pause between a configuration write and its read-back; tests shorten it.
  std::chrono::milliseconds settleAfterWrite{1000};
  // After a refresh at opening reported a change of the table (main thread).
  std::function<void()> tableChanged;
  // The web page's certificate keys; null takes the console's.
  CertPinStore* pins = nullptr;
  TlsNoticeSink* tlsNotices = nullptr;
  // The file dialog of Load (save false) and Save Settings: the chosen path, nullopt when
  // cancelled. Null shows the dialog.
  std::function<std::optional<std::string>(const std::string& title, bool save)> pickSettingsFile;
  // The field selection of Load and Save Settings; null shows the dialog.
  FieldSelector* fieldSelector = nullptr;
};

}  // namespace lh::console
