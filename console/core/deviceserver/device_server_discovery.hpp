// The device servers of the device table kept in step with the network: the device-server
// step of a network scan and of a polling cycle, the refresh of one device (layer 2 when it
// is detected locally, TCP or the secure channel when remotely), the switch between the two
// detection types, and the family's small conversions.
//
// The layer keeps no state between calls. It reaches LHLib, the secure channel and the main
// window only through the interfaces below, so it runs headless under test with fakes.
#pragma once

#include "core/base/console_helpers.hpp"
#include "core/base/core_services.hpp"
#include "core/table/device_record.hpp"
#include "core/table/family_layers.hpp"
#include "core/table/family_ui.hpp"
#include "core/table/layer_output.hpp"
#include "lh_records.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lh {
class CSecureChannel;
}

namespace lh::console {

struct IpDeviceInfo;

// What the layer asks of LHLib: the exports of the same names. Calls may come from several
// threads; the library serialises them.
class DeviceServerProtocol {
 public:
  virtual ~DeviceServerProtocol() = default;
  virtual lhlib::LhStatus MacGetAllInfoForAllDevices(int version, lhlib::AllInfo* records, std::uint32_t count,
                                                     std::uint32_t* found, std::uint32_t flags) = 0;
  virtual lhlib::LhStatus MacGetDeviceInfo(const std::uint8_t* mac, std::uint8_t* buffer, std::uint32_t length,
                                           std::uint32_t* received) = 0;
  virtual lhlib::LhStatus MacGetDeviceIpInfo(const std::uint8_t* mac, lhlib::IpInfo* stored,
                                             lhlib::IpInfo* current) = 0;
  // One receive of at most size bytes into buffer. *received is the number of bytes that
  // came when the library tells it, else size.
  virtual lhlib::LhStatus IpGetDeviceInfo(const std::uint8_t* address, std::uint8_t* buffer, int size,
                                          std::uint32_t* received) = 0;
};

// The secure configuration channel's information query: 1 when a reply came (zero-filled,
// then at most size bytes), 0 otherwise.
class SecureInfoSource {
 public:
  virtual ~SecureInfoSource() = default;
  virtual int QuerySecureInfo(const std::string& host, std::uint8_t* reply, std::size_t size) = 0;
};

// The secure configuration channel's reboot (used by maintenance): 1 when the reboot record
// went out, else 0.
class SecureRebootTarget {
 public:
  virtual ~SecureRebootTarget() = default;
  virtual int SendSecureReboot(const std::string& host) = 0;
};

// The console's secure channel as the device-server layers ask it.
class CSecureChannelInfo : public SecureInfoSource, public SecureRebootTarget {
 public:
  explicit CSecureChannelInfo(CSecureChannel& channel) : channel_(channel) {}
  int QuerySecureInfo(const std::string& host, std::uint8_t* reply, std::size_t size) override;
  int SendSecureReboot(const std::string& host) override;

 private:
  CSecureChannel& channel_;
};

struct DeviceServerServices : LayerServices {
  MessageBoxService* boxes = nullptr;  // null: no boxes
  DeviceServerProtocol* protocol = nullptr;
  SecureInfoSource* secure = nullptr;  // null: secured devices cannot be reached over TCP
};

struct DeviceServerTimings {
  std::chrono::milliseconds scanPause{1000};     // before each phase of a scan and before it ends
  std::chrono::milliseconds driverNotice{2000};  // the polling step's notice of a missing driver
  LayerWait wait;
};

// LHLib's call flags for the scan and the polling step: family members, current settings only.
inline constexpr std::uint32_t kAllInfoScanFlags = 0x11;
inline constexpr std::uint32_t kAllInfoCapacity = 200;
inline constexpr const char* kScanResultsFolder = "Scan Results";
inline constexpr const char* kProtocolDriverNotResponding = "Protocol Driver is not responding!";

class CDeviceServerLayer : public DeviceServerFamily {
 public:
  explicit CDeviceServerLayer(DeviceServerServices services, DeviceServerTimings timings = {});

  // The maintenance and web-configuration layers that answer the table's other device-server
  // commands; without one those commands report failure (0).
  void SetOtherOperations(DeviceServerFamily* others) { others_ = others; }

  // 1 after the scan; 0 when its buffer cannot be allocated.
  int ScanNetwork();
  // 1 when any device-server row changed.
  int PollDeviceServers();
  int RefreshAllDevices(const lhlib::AllInfo* records, std::uint32_t count);
  int RefreshDevice(const std::string& name, int storedIp) override;
  int RefreshRemoteDevice(int row);
  int UpdateDeviceFromAllInfo(const lhlib::AllInfo& record);
  int AddScannedDevice(const lhlib::AllInfo& record);
  // type: 1 LOCAL, 0 REMOTE. 1 done, 0 refused.
  int SetDetectionType(const std::string& name, int type);
  // box non-zero: the warning box; 0: the short topmost notice.
  void ShowProtocolDriverError(int box);
  // Port count of the device's model; 32 when the model is not in the table.
  int GetModelPortCount(const std::string& name) const;

  // DeviceServerFamily, answered by the other layers.
  int LoadConfigFileIntoDevice(const std::string& path, const std::string& name, int apply,
                               std::vector<std::string>* selection, std::vector<std::string>* lines) override;
  int SaveDeviceConfigToFile(const std::string& name, const std::string& path) override;
  int RebootDevice(const std::string& name) override;

 private:
  struct Events;
  // Whether a row is still the device a step started with.
  using RowCheck = std::function<bool(const DeviceRecord&)>;
  std::string UniqueScannedName(const std::string& mac) const;
  int TakeIpSettings(DeviceRecord& r, const lhlib::IpInfo& ip, Events& ev) const;
  void TakeMaskAndGateway(DeviceRecord& r, const std::string& mask, const std::string& gateway, Events& ev) const;
  // Software version, capability flags and the layer-2 on-line status of a device that answered;
  // the status event is left out after status 11 unless eventAfterGrace.
  int TakeLocalAnswer(DeviceRecord& r, const lhlib::AllInfo& rec, Events& ev, bool eventAfterGrace) const;
  // The new status with its event; 1 when it differs from the row's.
  int ChangeStatus(DeviceRecord& r, std::int32_t status, Events& ev) const;
  // Status 0 with its event unless the row is off line already or no longer `same`.
  int MarkOffLine(int index, const RowCheck& same);
  // A remote row that cannot be asked (no usable address, or detected locally): off line,
  // except that an on-line grace-line device first becomes unconfirmed, without an event.
  int MarkUnreachable(int index, const RowCheck& same);
  // The information reply over TCP, or over the secure channel for a secured device; nothing
  // when no reply came.
  std::optional<std::vector<std::uint8_t>> AskRemoteDevice(const DeviceRecord& row) const;
  // A remote device's reply into its row: 1 when the row changed.
  int TakeRemoteAnswer(int index, const RowCheck& same, const IpDeviceInfo& info);
  // Version, mask, gateway, model, serial number, flags and boot time-out of the reply.
  int TakeRemoteInfo(DeviceRecord& r, const IpDeviceInfo& info, Events& ev) const;
  // A reply from another MAC: an unknown model takes its identity, any other is a mismatch.
  int TakeOtherMac(DeviceRecord& r, const IpDeviceInfo& info, Events& ev) const;
  // True when the row was added.
  bool AddScanned(const lhlib::AllInfo& record);
  // 1 when a row changed.
  int UpdateRow(int index, const std::string& name, const lhlib::AllInfo& record);

  DeviceServerServices s_;
  DeviceServerTimings t_;
  LayerOutput out_;
  DeviceServerFamily* others_ = nullptr;
};

// ---- Conversions of the family.

// The table's code for the MAC's prefix; for a device of the first hardware line
// (hardwareLine != 1) second-line codes are given their first-line form. "Unknown" when the
// prefix is not in the table.
std::string ModelCodeFromMac(std::string_view macText, std::uint8_t hardwareLine);
// The item-1 text (at most 63 characters), else the firmware and its version.
std::string FormatSoftwareVersion(const lhlib::AllInfo& record);
// 0 Disabled for 255.255.255.255, 1 Dhcp for 0.0.0.0, else 2 Static.
std::int32_t IpModeFromAddress(const std::string& address);
// DeviceServerSecondLine when the code begins with the second line's prefix.
std::int32_t DeviceServerKindFromModel(const std::string& code);

}  // namespace lh::console
