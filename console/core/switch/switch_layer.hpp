// The managed Brightfell switches of the device table kept in step with the network and
// commanded through BFLib: the switch step of a network scan and of a polling cycle, the
// device commands, the LED locator on a worker thread of its own, and the model lookups.
//
// The layer reaches BFLib and the main window only through the interfaces below, so it runs
// headless under test with fakes.
#pragma once

#include "BFLib.h"
#include "core/base/core_services.hpp"
#include "core/table/device_record.hpp"
#include "core/table/family_layers.hpp"
#include "core/table/family_ui.hpp"
#include "core/table/layer_output.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

namespace lh::console {

// What the layer asks of BFLib: the exports of the same names. BFLib keeps no state, so the
// calls may come from several threads at once.
class SwitchProtocol {
 public:
  virtual ~SwitchProtocol() = default;
  virtual int SchNetWork(SwitchRecord* records) = 0;
  virtual int Reboot(SwitchRecord* record) = 0;
  virtual int LoadDefaultFile(SwitchRecord* record) = 0;
  virtual int BackupFile(SwitchRecord* record, const char* localPath) = 0;
  virtual int RestoreFile(SwitchRecord* record, const char* localPath) = 0;
  virtual int ModIPSettings(SwitchRecord* record, const char* ip, const char* mask, const char* gateway) = 0;
  virtual int ModDhcpSettings(SwitchRecord* record, int flag) = 0;
  virtual int FWUpgrade(SwitchRecord* record, const char* path) = 0;
  virtual int BLUpgrade(SwitchRecord* record, const char* path) = 0;
  virtual int Signal(SwitchRecord* record, int flag) = 0;
};

// BFLib's entry points: the ones the console is linked with, or those of a loaded library.
struct BfLibEntryPoints {
  decltype(&BFSchNetWork) schNetWork = nullptr;
  decltype(&BFReboot) reboot = nullptr;
  decltype(&BFLoadDefaultFile) loadDefaultFile = nullptr;
  decltype(&BFBackupFile) backupFile = nullptr;
  decltype(&BFRestoreFile) restoreFile = nullptr;
  decltype(&BFModIPSettings) modIpSettings = nullptr;
  decltype(&BFModDhcpSettings) modDhcpSettings = nullptr;
  decltype(&BFFWUpgrade) fwUpgrade = nullptr;
  decltype(&BFBLUpgrade) blUpgrade = nullptr;
  decltype(&BFSignal) signal = nullptr;
};

// The entry points the program is linked with: libBFLib.so, or the library's static copy in
// tests. Only a program that calls this needs BFLib at link time.
inline BfLibEntryPoints LinkedBfLibEntryPoints() {
  BfLibEntryPoints e;
  e.schNetWork = &BFSchNetWork;
  e.reboot = &BFReboot;
  e.loadDefaultFile = &BFLoadDefaultFile;
  e.backupFile = &BFBackupFile;
  e.restoreFile = &BFRestoreFile;
  e.modIpSettings = &BFModIPSettings;
  e.modDhcpSettings = &BFModDhcpSettings;
  e.fwUpgrade = &BFFWUpgrade;
  e.blUpgrade = &BFBLUpgrade;
  e.signal = &BFSignal;
  return e;
}

class BfLibProtocol : public SwitchProtocol {
 public:
  explicit BfLibProtocol(BfLibEntryPoints entry) : e_(entry) {}
  int SchNetWork(SwitchRecord* records) override { return e_.schNetWork(records); }
  int Reboot(SwitchRecord* record) override { return e_.reboot(record); }
  int LoadDefaultFile(SwitchRecord* record) override { return e_.loadDefaultFile(record); }
  int BackupFile(SwitchRecord* record, const char* path) override { return e_.backupFile(record, path); }
  int RestoreFile(SwitchRecord* record, const char* path) override { return e_.restoreFile(record, path); }
  int ModIPSettings(SwitchRecord* record, const char* ip, const char* mask, const char* gateway) override {
    return e_.modIpSettings(record, ip, mask, gateway);
  }
  int ModDhcpSettings(SwitchRecord* record, int flag) override { return e_.modDhcpSettings(record, flag); }
  int FWUpgrade(SwitchRecord* record, const char* path) override { return e_.fwUpgrade(record, path); }
  int BLUpgrade(SwitchRecord* record, const char* path) override { return e_.blUpgrade(record, path); }
  int Signal(SwitchRecord* record, int flag) override { return e_.signal(record, flag); }

 private:
  BfLibEntryPoints e_;
};

struct SwitchServices : LayerServices {
  MessageBoxService* boxes = nullptr;  // null: no boxes
  SwitchProtocol* protocol = nullptr;
};

struct SwitchTimings {
  std::chrono::milliseconds pause{1000};         // the scan's and the upgrade's steps
  std::chrono::milliseconds locatorPause{2500};  // after each of the locator's signals
  int locatorSignals = 12;
  LayerWait wait;  // the scan's and the upgrade's pauses
};

// The path buffer BFLib is handed: 259 characters and the terminator.
inline constexpr std::size_t kSwitchPathLimit = 259;
// Files below this size are boot-loader images.
inline constexpr long long kSwitchBootLoaderLimit = 1048576;

class CSwitchLayer : public SwitchFamily {
 public:
  explicit CSwitchLayer(SwitchServices services, SwitchTimings timings = {});
  // Stops the locators at once and waits for their threads.
  ~CSwitchLayer() override;
  CSwitchLayer(const CSwitchLayer&) = delete;
  CSwitchLayer& operator=(const CSwitchLayer&) = delete;

  int ScanNetworkForSwitches();
  // 1 when any switch row changed.
  int ScanSwitches();
  int SwitchRefreshDevice(const std::string& name) override;
  // entries null (count 0): every managed switch is off line.
  int MergeSwitchScan(const SwitchRecord* entries, int count);
  // index kFindByMac: the row that bears the entry's MAC.
  static constexpr int kFindByMac = -1;
  int UpdateSwitchFromScan(const SwitchRecord& entry, int index);
  int AddNewSwitch(const SwitchRecord& entry);

  int RebootSwitch(const std::string& name) override;
  int ResetSwitchToFactoryDefaults(const std::string& name);
  int SaveSwitchConfiguration(const std::string& path, const std::string& name) override;
  int LoadSwitchConfiguration(const std::string& path, const std::string& name) override;
  // address: the switch's current address (MAC and IP); null gives 0.
  int SetSwitchIpSettings(const std::string& name, const DeviceRecord* address);
  int SetSwitchDhcpMode(const std::string& name, const DeviceRecord* address);
  int UpgradeSwitchFirmware(const std::string& path, const std::string& name);

  // Starts the locator; the outcome is the row's status.
  void SwitchTrackerOn(const std::string& name);
  // The locator's run: the signals with their pauses, then a search of all switches. A stop
  // request ends it at once, without the search.
  void FlashSwitchLeds(SwitchRecord record, std::stop_token stop = {});
  // Closing the console: every running locator ends now.
  void StopLocators();
  int RunningLocators();

  // The command record of a row: vendor, model, MAC and IP.
  // The model is the one the switch reported, learnt by a search when none has seen it yet.
  SwitchRecord CommandRecord(const DeviceRecord& row);

 private:
  struct Locator {
    std::shared_ptr<std::atomic<bool>> done;
    std::jthread thread;
  };
  std::string UniqueScannedName(const std::string& mac) const;
  std::string ModelFor(const std::string& mac, const std::string& fallback);
  void RememberModels(const SwitchRecord* entries, int count);
  // Reboot with its status and device event; 1 when the switch took it.
  int RebootWithStatus(const std::string& name, SwitchRecord& record);
  void ReportRebootFailed(const std::string& name, const std::optional<DeviceRecord>& row);
  // The record of the switch at `address` (MAC and IP) with the named row's model.
  std::optional<SwitchRecord> AddressedRecord(const DeviceRecord* address, const DeviceRecord& row);
  void SetStatus(const std::string& name, std::int32_t status);

  SwitchServices s_;
  SwitchTimings t_;
  LayerOutput out_;
  // The model name each switch reported, by MAC: its acknowledgements must carry it back.
  mutable std::mutex modelsMutex_;
  std::map<std::string, std::string> reportedModels_;
  std::mutex locatorsMutex_;
  std::list<Locator> locators_;
};

// The entry's texts.
std::string SwitchMacText(const SwitchRecord& entry);
std::string SwitchSoftwareVersion(const SwitchRecord& entry);
bool SwitchDhcpOn(const SwitchRecord& entry);

}  // namespace lh::console
