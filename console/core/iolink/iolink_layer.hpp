// The IO-Link masters of the device table: discovery, polling and refresh through JXLib, the
// commands JXLib carries (reboot, network restart, IP settings), and the masters' web API
// (configuration and status, locator, factory reset, firmware) through the HTTP session.
// It also owns the masters' configuration and diagnostics files (.dc, .dd).
//
// The layer keeps no state between calls: everything lives in the master's row. JXLib, the
// HTTP session and the main window are reached through the interfaces below, so the layer
// runs headless under test.
#pragma once

#include "JXLib.h"
#include "core/base/core_services.hpp"
#include "core/table/device_record.hpp"
#include "core/table/family_layers.hpp"
#include "core/table/family_ui.hpp"
#include "core/table/layer_output.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace lh {
class CLHHttpSession;
}

namespace lh::console {

// JXLib's four exports. They may be called from several threads at once.
class IoLinkProtocol {
 public:
  virtual ~IoLinkProtocol() = default;
  virtual int Discovery(JxDeviceRecord* records, const char* destination, const char* identifier) = 0;
  virtual int SetIPSettings(JxIpSettings* settings, const char* destination, const char* identifier) = 0;
  virtual int Reboot(const char* destination, const char* identifier) = 0;
  virtual int NetRestart(const char* destination, const char* identifier) = 0;
};

struct JxLibEntryPoints {
  decltype(&JXDiscovery) discovery = nullptr;
  decltype(&JXSetIPSettings) setIpSettings = nullptr;
  decltype(&JXReboot) reboot = nullptr;
  decltype(&JXNetRestart) netRestart = nullptr;
};

// The entry points of a library opened with dlopen; false when one is missing.
bool LoadJxLibEntryPoints(void* library, JxLibEntryPoints* out);

class JxLibProtocol : public IoLinkProtocol {
 public:
  explicit JxLibProtocol(JxLibEntryPoints entry) : e_(entry) {}
  int Discovery(JxDeviceRecord* records, const char* destination, const char* identifier) override;
  int SetIPSettings(JxIpSettings* settings, const char* destination, const char* identifier) override;
  int Reboot(const char* destination, const char* identifier) override;
  int NetRestart(const char* destination, const char* identifier) override;

 private:
  JxLibEntryPoints e_;
};

// The "Please Wait ..." window of a web read (not topmost). Show and Close come in pairs.
class PleaseWaitWindow {
 public:
  virtual ~PleaseWaitWindow() = default;
  virtual void Show() = 0;
  virtual void Close() = 0;
};

struct IoLinkServices : LayerServices {
  MessageBoxService* boxes = nullptr;  // null: no boxes
  IoLinkProtocol* protocol = nullptr;
  lh::CLHHttpSession* http = nullptr;  // null: no master is reachable over the web
  PleaseWaitWindow* pleaseWait = nullptr;
};

struct IoLinkTimings {
  std::chrono::milliseconds pause{1000};  // the scan's and the upload's pacing pauses
  LayerWait wait;
};

// Firmware kinds by the first 64 bytes of the file.
enum FirmwareKind : int {
  kFirmwareNone = 0,
  kFirmwareApplication = 1,
  kFirmwareBootLoader = 2,
  kFirmwareKernel = 3,
  kFirmwarePackage = 4,
};

inline constexpr int kJxDiscoveryCapacity = JX_MAX_DEVICE_RECORDS;
inline constexpr const char* kJxBroadcast = "255.255.255.255";

// The web API of a master.
inline constexpr const char* kApiConfigData = "/api/config/data";
inline constexpr const char* kApiStatusData = "/api/status/data";
inline constexpr const char* kApiConfigClear = "/api/config/clear";
inline constexpr const char* kApiIdentify = "/api/action/identify";

class CIoLinkLayer : public IoLinkFamily {
 public:
  explicit CIoLinkLayer(IoLinkServices services, IoLinkTimings timings = {});

  int IOLinkScanNetwork();
  int IOLinkPollAll();
  int IOLinkRefreshDevice(const std::string& name) override;
  int IOLinkRefreshAll(const JxDeviceRecord* entries, int count);
  // row kFindRowByMac: the row is looked up by the entry's MAC (row 0 is a device here).
  static constexpr int kFindRowByMac = -1;
  int IOLinkUpdateDeviceFromDiscovery(const JxDeviceRecord& entry, int row);
  int IOLinkAddNewUnits(const JxDeviceRecord& entry);
  int IOLinkReboot(const std::string& name) override;
  int IOLinkRestartNetwork(const std::string& name);
  // address: the row as the master still answers it (its current address and serial
  // number); null sends nothing.
  int IOLinkSetIPSettings(const std::string& name, const DeviceRecord* address);
  int IOLinkUploadFirmware(const std::string& path, const std::string& name);
  int IOLinkFactoryReset(const std::string& name);
  void IOLinkTrackerOn(const std::string& name);
  void IOLinkTrackerOff(const std::string& name);
  std::string IOLinkGetData(const std::string& name, const std::string& apiPath);
  int IOLinkSaveConfiguration(const std::string& path, const std::string& name) override;
  int IOLinkSaveDiagnostics(const std::string& path, const std::string& name) override;
  int IOLinkLoadConfiguration(const std::string& path, const std::string& name) override;

 private:
  struct Target;
  // The master's row when the web operations may reach it, with its base URL.
  std::optional<Target> Reachable(const std::string& name) const;
  int RebootOrRestart(const std::string& name, bool network);
  int Locator(const std::string& name, bool on);
  int SaveData(const std::string& path, const std::string& name, bool diagnostics);
  int Discover(JxDeviceRecord* records, const char* destination, const char* identifier) const;
  // The update of the row at index, while it is still the master named name.
  int UpdateRow(const JxDeviceRecord& entry, int index, const std::string& name);

  IoLinkServices s_;
  IoLinkTimings t_;
  LayerOutput out_;
};

// ---- Pieces of the family, also used by the properties window and the tests.

// A reply that is empty or holds "<!DOCTYPE" (an HTML page in place of the data) is a failure.
bool IoLinkReplyFailed(std::string_view reply);
int GetFirmwareFileKind(const std::string& path);
// The kind of the file's first 64 bytes (fewer bytes: none).
int FirmwareKindOfHead(std::string_view head);
const char* FirmwareUploadPath(int kind);
bool IOLinkUseSideBySidePictures(const std::string& shortCode);
// The .dc (diagnostics false) or .dd file's bytes for a row and the master's text: the
// comment header, an empty line and the text, every line feed stored as CR LF.
std::string IoLinkDataFileText(const DeviceRecord& row, const std::string& text, bool diagnostics);
// A .dc file's configuration text without its comment header: from the character before the
// first "{" on (the whole file without one), its CR LF line ends read back as line feeds.
std::string IoLinkConfigTextOfFile(std::string_view content);
// The record JXSetIPSettings is given for a row that holds the new values; nothing when an
// address, mask or gateway text is not a dotted IPv4 address (an empty text leaves its slot
// zero, so the item is not sent).
std::optional<JxIpSettings> IoLinkIpSettingsFromRow(const DeviceRecord& row);
// A discovery entry's texts, bounded by their fields.
std::string JxText(const char* field, std::size_t size);

}  // namespace lh::console
