/*
 * Finds device servers on the network and keeps their rows in the device table in step with what
 * they report. A scan or poll fetches one batch of records, matches them by MAC to rows of local
 * detection type, and asks remote rows one by one at their IP address; only a scan adds rows.
 * Refreshes work on copies of rows, talk to the device outside the table's callbacks, then apply
 * the answer in a ModifyRow callback that first checks the row is still the same device. Log texts
 * gather in an Events object during the callback and are flushed after it. The refresh functions
 * return 1 when a counted change was stored and 0 otherwise, so callers combine results with |=.
 */
#include "core/deviceserver/device_server_discovery.hpp"

#include "core/base/console_helpers.hpp"
#include "core/base/debug_output.hpp"
#include "core/base/string_table.hpp"
#include "core/deviceserver/device_server_replies.hpp"
#include "core/files/app_settings.hpp"
#include "core/files/profile_file.hpp"
#include "core/net/secure_channel.hpp"
#include "core/table/device_table.hpp"
#include "core/table/model_tables.hpp"
#include "lh_byte_order.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <thread>

#include <arpa/inet.h>

namespace lh::console {
namespace {

constexpr lhlib::LhStatus kDriverMissing = LH_STATUS_DEVICE_DOES_NOT_EXIST;

constexpr const char* kMacOf = "MAC address of device ";
constexpr const char* kMacIpOf = "MAC and IP address of device ";
constexpr const char* kDontMatch = " don't match";
constexpr const char* kColon = " : ";
constexpr const char* kNoKetterly = "\"Scan Network\" failed to find any Ketterlys on the local network";
constexpr const char* kInsufficientMemory = "Insufficient Memory!";
constexpr const char* kPollingTitle = "Polling ...";
constexpr const char* kDriverErrorText =
    "Experiencing difficulty communicating with Protocol Driver!\n\nPlease restart the application first. If this "
    "problem persists,\nuse the original Installer to reinstall the missing components.\n\nNOTE:  Administrative "
    "privileges are required for this process.\t\t";

// Compares without regard to case, since a MAC stored in a row may differ in case from one
// formatted out of a reply.
bool SameMac(const std::string& a, const std::string& b) { return Upper(a) == Upper(b); }

bool IsDeviceServerKind(std::int32_t kind) {
  return kind == DeviceKind::DeviceServer || kind == DeviceKind::DeviceServerSecondLine;
}

// substr clamps the length, so a text shorter than the prefix compares unequal instead of reading
// past its end.
bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Yields one of four on-line statuses from two facts: the secured bit and whether the device was
// reached over TCP. Local answers pass false for tcp, remote ones true, and SetDetectionType
// converts between the two pairs.
std::int32_t StatusFromCapabilities(std::uint8_t flags, bool tcp) {
  const bool secured = (flags & capability::kSecured) != 0;
  if (tcp) return secured ? DeviceStatus::OnLineTcpSecured : DeviceStatus::OnLineTcp;
  return secured ? DeviceStatus::OnLineSecured : DeviceStatus::OnLine;
}

// The value the status event names.
std::string StatusEventValue(std::int32_t status) {
  switch (status) {
    case DeviceStatus::OnLine:
    // A device in its grace period reads the same as one on line, so the log does not show the
    // difference.
    case DeviceStatus::OnLineUnconfirmed: return "ON-LINE";
    case DeviceStatus::OnLineSecured: return "ON-LINE (Secured)";
    case DeviceStatus::OnLineTcp: return "ON-LINE (TCP)";
    case DeviceStatus::OnLineTcpSecured: return "ON-LINE (TCP / Secured)";
    case DeviceStatus::OffLine: return "OFF-LINE";
    default: return StatusText(status);
  }
}

std::string ChangeText(int prefixId, const std::string& name, const std::string& middle, const std::string& value) {
  return LoadResString(prefixId) + Quoted(name) + middle + Quoted(value);
}

void ReportUnknownItemType(std::uint8_t type) {
  // The longest text is 39 characters plus the terminator, as a byte prints as two hex digits, so
  // 48 is enough.
  char text[48];
  std::snprintf(text, sizeof text, "ERROR: Unknown Extended Data Type 0x%02X\n", type);
  DebugOutput(text);
}

// Rejects the two addresses that IpModeFromAddress reads as disabled and DHCP. An empty or
// malformed text passes, so SetDetectionType tests for empty itself and AskRemoteDevice still
// parses the address.
bool AddressUsable(const std::string& ip) { return ip != "255.255.255.255" && ip != "0.0.0.0"; }

}  // namespace

// Log entries of one row change, written once the table's lock is released.
struct CDeviceServerLayer::Events : DeviceEvents {
  // The text is built at once from the name member, so a callback must set ev.name before it
  // reports anything.
  void Status(std::int32_t status) {
    Device(ChangeText(str::kStatusOf, name, LoadResString(str::kChangedTo), StatusEventValue(status)));
  }
  void Software(const std::string& v) { Device(ChangeText(str::kSoftwareOn, name, LoadResString(str::kChangedTo), v)); }
  void Ip(const std::string& v) { Device(ChangeText(str::kIpAddressOf, name, LoadResString(str::kChangedTo), v)); }
  void Mask(const std::string& v) { Device(ChangeText(str::kSubnetMaskOf, name, LoadResString(str::kChangedTo), v)); }
  void Gateway(const std::string& v) { Device(ChangeText(str::kGatewayOf, name, LoadResString(str::kChangedTo), v)); }
  void Model(const std::string& v) { Device(ChangeText(str::kModelOf, name, kColon, v)); }
  void Mac(const std::string& v) { Device(kMacOf + Quoted(name) + kColon + Quoted(v)); }
  void MacMismatch() { Device(kMacIpOf + Quoted(name) + kDontMatch); }
};

// out_ is built from s_ and t_, so both must be declared before it in the class. The wait is read
// from t_ because timings has already been moved from.
CDeviceServerLayer::CDeviceServerLayer(DeviceServerServices services, DeviceServerTimings timings)
    : s_(services), t_(std::move(timings)), out_(s_, s_.boxes, t_.wait) {}

// Address, mask and gateway from the device: each change is stored and logged; only a new
// address counts as a change.
int CDeviceServerLayer::TakeIpSettings(DeviceRecord& r, const lhlib::IpInfo& ip, Events& ev) const {
  int changed = 0;
  const std::string address = FormatIPv4(ip.Address);
  if (Take(r.IpAddress, address)) {
    changed = 1;
    ev.Ip(address);
  }
  TakeMaskAndGateway(r, FormatIPv4(ip.Mask), FormatIPv4(ip.Gateway), ev);
  return changed;
}

// Returns nothing because a new mask or gateway is logged without making the refresh report a
// change; local and remote answers share this rule.
void CDeviceServerLayer::TakeMaskAndGateway(DeviceRecord& r, const std::string& mask, const std::string& gateway,
                                            Events& ev) const {
  if (Take(r.SubnetMask, mask)) ev.Mask(mask);
  if (Take(r.DefaultGateway, gateway)) ev.Gateway(gateway);
}

int CDeviceServerLayer::TakeLocalAnswer(DeviceRecord& r, const lhlib::AllInfo& rec, Events& ev,
                                        bool eventAfterGrace) const {
  int changed = 0;
  const std::string version = FormatSoftwareVersion(rec);
  if (Take(r.SoftwareVersion, version)) {
    changed = 1;
    ev.Software(version);
  }
  // Stored without counting as a change. The flags matter later: the secured bit picks the status
  // below, and the secure-channel bit picks how AskRemoteDevice reaches a remote row.
  r.CapabilityFlags = rec.CapabilityFlags;
  const std::int32_t status = StatusFromCapabilities(rec.CapabilityFlags, false);
  if (r.Status != status) {
    // MarkUnreachable enters the unconfirmed status without a log entry, so with eventAfterGrace
    // false the return from it is silent as well. The status is still stored and still counts as a
    // change.
    if (eventAfterGrace || r.Status != DeviceStatus::OnLineUnconfirmed) ev.Status(status);
    r.Status = status;
    changed = 1;
  }
  return changed;
}

int CDeviceServerLayer::ChangeStatus(DeviceRecord& r, std::int32_t status, Events& ev) const {
  if (r.Status == status) return 0;
  r.Status = status;
  ev.Status(status);
  return 1;
}

// Sets the row off line at once, with no grace period, unlike MarkUnreachable. A row already off
// line is left alone, so repeated failures log one entry and return 0 after the first.
int CDeviceServerLayer::MarkOffLine(int index, const RowCheck& same) {
  Events ev;
  int changed = 0;
  s_.table->ModifyRow(index, [&](DeviceRecord& r) {
    if (!same(r) || r.Status == DeviceStatus::OffLine) return;
    ev.device = out_.DeviceEventsOn(r);
    ev.name = r.Name;
    r.Status = DeviceStatus::OffLine;
    changed = 1;
    ev.Status(DeviceStatus::OffLine);
  });
  out_.Flush(ev);
  return changed;
}

// ---- Conversions.

std::string ModelCodeFromMac(std::string_view macText, std::uint8_t hardwareLine) {
  // With two-digit octets and single separators, 11 characters cover the first four octets. A
  // shorter text is passed on as it is.
  std::string code = ModelCodeFromMacPrefix(Upper(std::string(macText.substr(0, 11))));
  if (hardwareLine == 1 || code == kUnknownModel) return code;
  // The shared code is replaced as a whole and returned before the prefix rewrite is tried.
  if (code == kSharedModelCode) return kSharedModelFirstLineCode;
  if (StartsWith(code, kSecondLinePrefix)) {
    ReplaceAll(code, std::string(kSecondLinePrefix) + "-", std::string(kFirstLinePrefix) + "-");
  }
  return code;
}

// A readable device name wins; only without one is a version built from the numbers. With flag bit
// 0 set, program 1 and version 3, 7 give "Sarovane 3.07"; with it clear, program 0 and boot
// version 1, 5 give "BootLoader 1.05". Other program numbers give an empty text.
std::string FormatSoftwareVersion(const lhlib::AllInfo& r) {
  const std::string text = DeviceText(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(r.DeviceName), sizeof r.DeviceName),
      kSoftwareVersionChars);
  if (!text.empty()) return text;
  const unsigned program = lh::GetBe16(r.Id.ProgramId);
  char version[16];
  if (r.Id.Flags & 0x01) {
    std::snprintf(version, sizeof version, "%u.%02u", r.Id.AppMajor, r.Id.AppMinor);
    if (program == 1) return std::string("Sarovane ") + version;
    if (program == 2) return std::string("Calvorin ") + version;
    return {};
  }
  if (program != 0) return {};
  std::snprintf(version, sizeof version, "%u.%02u", r.Id.BootMajor, r.Id.BootMinor);
  return std::string("BootLoader ") + version;
}

std::int32_t IpModeFromAddress(const std::string& address) {
  if (address == "255.255.255.255") return IpMode::Disabled;
  if (address == "0.0.0.0") return IpMode::Dhcp;
  return IpMode::Static;
}

// The kind follows from the model code alone, so code that changes ModelCode needs to set Kind
// again to keep the two in agreement.
std::int32_t DeviceServerKindFromModel(const std::string& code) {
  return StartsWith(code, kSecondLinePrefix) ? DeviceKind::DeviceServerSecondLine : DeviceKind::DeviceServer;
}

// ---- Scan and polling.

int CDeviceServerLayer::ScanNetwork() {
  out_.BeginScan(t_.scanPause, "Scanning the network for all new Ketterly units");

  // The nothrow form turns a failed allocation into a null pointer that is handled below. The
  // trailing parentheses value-initialise the array, so number and flag fields the call leaves
  // unset read as zero.
  std::unique_ptr<lhlib::AllInfo[]> records(new (std::nothrow) lhlib::AllInfo[kAllInfoCapacity]());
  if (!records) {
    DebugOutput("Cannot allocate memory for device info array!\n");
    out_.Box(kInsufficientMemory, LoadResString(str::kScanTitle), BoxIcon::kError);
    // The panes and the cursor go back to rest rather than stay "Busy".
    out_.Ready();
    if (s_.ui) s_.ui->EndWaitCursor();
    return 0;
  }

  std::uint32_t found = 0;
  const lhlib::LhStatus status = s_.protocol->MacGetAllInfoForAllDevices(lhlib::kAllInfoStructureVersion, records.get(),
                                                                         kAllInfoCapacity, &found, kAllInfoScanFlags);
  // The reported count is limited to the array's capacity, because the loops below index the array
  // up to it.
  found = std::min(found, kAllInfoCapacity);

  if (status == kDriverMissing) {
    ShowProtocolDriverError(1);
    out_.LogApplicationEvent(kProtocolDriverNotResponding);
  } else if (status != 0 && found != 0) {
    out_.Step(t_.scanPause, "Updating the status of existing Ketterly units");
    // Existing rows are refreshed before new ones are added, so a row made from this batch is not
    // refreshed from the same record again.
    RefreshAllDevices(records.get(), found);

    // The folder has to exist before the loop, since AddScanned files each new row under the scan
    // results parent.
    const bool created = out_.MakeScanFolder();
    out_.Step(t_.scanPause, "Adding the new Ketterly units to Lanterhold");
    int added = 0;
    for (std::uint32_t i = 0; i < found; ++i) {
      const std::string mac = FormatMac(records[i].Id.HubMac);
      if (s_.table->IsMacUnique(mac) && ModelCodeFromMac(mac, 1) != kUnknownModel) {
        if (AddScanned(records[i])) ++added;
      }
    }
    out_.ShowScanFolder(created, added != 0);
  } else {
    DebugOutput("Failed to find any devices on the local subnet!\n");
    out_.Box("There is no Ketterly available on your local network!", LoadResString(str::kScanTitle),
             BoxIcon::kInformation);
    out_.LogApplicationEvent(kNoKetterly);
  }

  records.reset();
  // Runs after every outcome that got past the allocation, so the child counts are right before
  // the scan ends on screen.
  s_.table->RecountChildDevices();
  out_.EndScan(t_.scanPause);
  return 1;
}

int CDeviceServerLayer::PollDeviceServers() {
  std::unique_ptr<lhlib::AllInfo[]> records(new (std::nothrow) lhlib::AllInfo[kAllInfoCapacity]());
  if (!records) {
    DebugOutput("Cannot allocate memory for device and IP info array!\n");
    out_.Box(kInsufficientMemory, kPollingTitle, BoxIcon::kError);
    return 0;
  }
  std::uint32_t found = 0;
  const lhlib::LhStatus status = s_.protocol->MacGetAllInfoForAllDevices(lhlib::kAllInfoStructureVersion, records.get(),
                                                                         kAllInfoCapacity, &found, kAllInfoScanFlags);
  found = std::min(found, kAllInfoCapacity);

  int changed = 0;
  if (status == kDriverMissing) {
    // Polling passes 0 to get a notice instead of the message box that a scan shows.
    ShowProtocolDriverError(0);
    out_.LogApplicationEvent(kProtocolDriverNotResponding);
  } else if (status != 0 && found != 0) {
    changed |= RefreshAllDevices(records.get(), found);
    for (std::uint32_t i = 0; i < found; ++i) {
      if (s_.table->FindNodeIndexByMac(FormatMac(records[i].Id.HubMac)) >= 0) {
        changed |= UpdateDeviceFromAllInfo(records[i]);
      }
    }
  } else {
    // With no records, each local device server row is handled as having missed this poll, while
    // remote rows are still asked by address.
    changed |= RefreshAllDevices(nullptr, 0);
  }
  return changed;
}

// Goes through the device server rows rather than the records. A local row found in the batch is
// updated from its record; other rows go to RefreshRemoteDevice, which asks remote devices and
// marks local ones as unreachable. Passing null records means that no local row can match.
int CDeviceServerLayer::RefreshAllDevices(const lhlib::AllInfo* records, std::uint32_t count) {
  std::vector<std::string> macs;
  if (records) {
    macs.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) macs.push_back(FormatMac(records[i].Id.HubMac));
  }
  int changed = 0;
  // The copy lets slow network queries run while the table stays usable. Its positions serve as
  // table indexes, and since a row may change meanwhile, the update functions check its identity
  // again.
  const std::vector<DeviceRecord> rows = s_.table->Snapshot();
  for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
    const DeviceRecord& row = rows[static_cast<std::size_t>(i)];
    if (row.InUse != 1 || !IsDeviceServerKind(row.Kind)) continue;
    const lhlib::AllInfo* match = nullptr;
    if (records && row.DetectionType == DetectionType::Local) {
      // Only the row's text is converted here, so the match depends on FormatMac producing
      // upper-case digits.
      const std::string mac = Upper(row.MacAddress);
      const auto it = std::find(macs.begin(), macs.end(), mac);
      if (it != macs.end()) match = &records[it - macs.begin()];
    }
    changed |= match ? UpdateRow(i, row.Name, *match) : RefreshRemoteDevice(i);
  }
  return changed;
}

// ---- One record.

int CDeviceServerLayer::UpdateDeviceFromAllInfo(const lhlib::AllInfo& record) {
  const int index = s_.table->FindNodeIndexByMac(FormatMac(record.Id.HubMac));
  if (index < 0) return 0;
  const std::optional<DeviceRecord> row = s_.table->GetRow(index);
  if (!row) return 0;
  return UpdateRow(index, row->Name, record);
}

// Applies one batch record to one local row. The name and MAC taken earlier are compared inside
// the callback, and on a mismatch nothing is written, nothing is logged and 0 is returned.
int CDeviceServerLayer::UpdateRow(int index, const std::string& name, const lhlib::AllInfo& rec) {
  const std::string mac = FormatMac(rec.Id.HubMac);
  Events ev;
  int changed = 0;
  s_.table->ModifyRow(index, [&](DeviceRecord& r) {
    // The row may have gone or changed since it was looked up; only device servers are kept here.
    if (r.InUse != 1 || r.Name != name || !SameMac(r.MacAddress, mac) || !IsDeviceServerKind(r.Kind)) return;
    // Remote rows take their data from TakeRemoteAnswer, which uses TCP statuses; a batch record
    // must not overwrite them with local ones.
    if (r.DetectionType != DetectionType::Local) return;
    ev.device = out_.DeviceEventsOn(r);
    ev.name = r.Name;

    // A grace-line device back from one missed scan was shown on line all along.
    changed |= TakeLocalAnswer(r, rec, ev, false);

    if (rec.Item7Present) {
      const std::string serial = FormatSerialNumber(rec.Item7);
      if (serial != r.SerialNumber) r.SerialNumber = serial;
    }

    if (rec.CurrentValid || rec.StoredValid) {
      const lhlib::IpInfo* ip = nullptr;
      if (FormatIPv4(rec.Current.Address) == "0.0.0.0" && rec.StoredValid) {
        ip = &rec.Stored;
      } else if (rec.CurrentValid) {
        ip = &rec.Current;
      }
      if (ip) changed |= TakeIpSettings(r, *ip, ev);
      // The scan asks for the current settings only: without stored ones the mode stays.
      if (rec.StoredValid) r.IpMode = IpModeFromAddress(FormatIPv4(rec.Stored.Address));
    }

    const std::string model = ModelCodeFromMac(r.MacAddress, rec.HardwareLine);
    if (Take(r.ModelCode, model)) {
      changed = 1;
      ev.Model(model);
    }
    r.Kind = DeviceServerKindFromModel(r.ModelCode);
    // The special value keeps "not reported" apart from a timeout the device really sent, and
    // replaces one left from an earlier answer.
    r.BootTimeout = rec.BootTimeoutPresent ? rec.BootTimeout : kBootTimeoutNotRead;
  });
  out_.Flush(ev);
  return changed;
}

std::string CDeviceServerLayer::UniqueScannedName(const std::string& mac) const {
  // Takes the last eight characters of the MAC, or all of a shorter one. A colon-separated MAC
  // ending in 11:22:33 gives "Device 11:22:33".
  const std::string base = "Device " + mac.substr(mac.size() >= 8 ? mac.size() - 8 : 0);
  std::string name = base;
  // Devices whose MACs end alike would share the name; the table's names are unique.
  for (int n = 2; !s_.table->IsNameUnique(name) && n <= kTableRows + 1; ++n) {
    name = base + " (" + std::to_string(n) + ")";
  }
  return name;
}

// Returns 1 whatever AddScanned reports. ScanNetwork calls AddScanned directly because it needs to
// know whether a row was really added.
int CDeviceServerLayer::AddScannedDevice(const lhlib::AllInfo& rec) {
  AddScanned(rec);
  return 1;
}

bool CDeviceServerLayer::AddScanned(const lhlib::AllInfo& rec) {
  DeviceRecord n;
  n.InUse = 1;
  n.DetectionType = DetectionType::Local;
  n.ParentName = LoadResString(str::kScanResults);
  n.MacAddress = FormatMac(rec.Id.HubMac);
  n.SoftwareVersion = FormatSoftwareVersion(rec);
  n.Status = StatusFromCapabilities(rec.CapabilityFlags, false);
  n.ModelCode = ModelCodeFromMac(n.MacAddress, rec.HardwareLine);
  n.Name = UniqueScannedName(n.MacAddress);
  if (rec.Item7Present) n.SerialNumber = FormatSerialNumber(rec.Item7);
  // Falls back to the stored settings as a block, so address, mask and gateway always come from
  // the same source.
  const lhlib::IpInfo& ip = FormatIPv4(rec.Current.Address) != "0.0.0.0" ? rec.Current : rec.Stored;
  n.IpAddress = FormatIPv4(ip.Address);
  n.SubnetMask = FormatIPv4(ip.Mask);
  n.DefaultGateway = FormatIPv4(ip.Gateway);
  n.IpMode = IpModeFromAddress(FormatIPv4(rec.Stored.Address));
  n.Kind = DeviceServerKindFromModel(n.ModelCode);
  n.CapabilityFlags = rec.CapabilityFlags;
  out_.LogApplicationEvent(LoadResString(str::kNewDevice) + Quoted(n.Name));
  return s_.table->AddDeviceNode(n) == 1;
}

// ---- Single refreshes.

int CDeviceServerLayer::RefreshRemoteDevice(int index) {
  const std::optional<DeviceRecord> row = s_.table->GetRow(index);
  if (!row || row->InUse != 1) return 0;
  const std::string name = row->Name;
  const std::string ip = row->IpAddress;
  // The row is written only while it is still the device that was asked.
  const RowCheck same = [&](const DeviceRecord& r) { return r.InUse == 1 && r.Name == name && r.IpAddress == ip; };

  if (!AddressUsable(ip) || row->DetectionType == DetectionType::Local) return MarkUnreachable(index, same);
  const std::optional<std::vector<std::uint8_t>> reply = AskRemoteDevice(*row);
  // A remote device that gives no answer goes off line at once; the grace period is for rows that
  // pass through MarkUnreachable.
  if (!reply) return MarkOffLine(index, same);
  return TakeRemoteAnswer(index, same, ParseIpDeviceInfoReply(*reply, ReportUnknownItemType));
}

// A model of the grace line survives one miss: the first turns on line into unconfirmed, silently
// but counted as a change, and the second finds neither on-line status and sets it off line with a
// log entry. Other models go off line on the first miss.
int CDeviceServerLayer::MarkUnreachable(int index, const RowCheck& same) {
  Events ev;
  int changed = 0;
  s_.table->ModifyRow(index, [&](DeviceRecord& r) {
    if (!same(r) || r.Status == DeviceStatus::OffLine) return;
    ev.device = out_.DeviceEventsOn(r);
    ev.name = r.Name;
    changed = 1;
    if (StartsWith(r.ModelCode, kGraceLinePrefix) &&
        (r.Status == DeviceStatus::OnLine || r.Status == DeviceStatus::OnLineSecured)) {
      r.Status = DeviceStatus::OnLineUnconfirmed;
      return;
    }
    r.Status = DeviceStatus::OffLine;
    ev.Status(DeviceStatus::OffLine);
  });
  out_.Flush(ev);
  return changed;
}

std::optional<std::vector<std::uint8_t>> CDeviceServerLayer::AskRemoteDevice(const DeviceRecord& row) const {
  // An address that does not parse reaches no device (and is never sent anywhere).
  const auto address = IpTextToBytes(row.IpAddress);
  if (!address) return std::nullopt;
  std::vector<std::uint8_t> buffer(kIpDeviceInfoReplySize, 0);
  std::uint32_t received = 0;
  bool ok = false;
  // The choice rests on flags saved from the device's previous answer, so a changed capability
  // affects the path from the next query on.
  if (row.CapabilityFlags & capability::kSecureChannel) {
    char canonical[INET_ADDRSTRLEN] = {};
    // The host text is rebuilt from the parsed bytes, so both paths address exactly the same four
    // octets however the row spells them.
    inet_ntop(AF_INET, address->data(), canonical, sizeof canonical);
    // Success is 1 here but 0 for the protocol call below. Without a secure service the query
    // counts as unanswered.
    ok = s_.secure && s_.secure->QuerySecureInfo(canonical, buffer.data(), buffer.size()) == 1;
    // The secure query reports no length, so the whole buffer is treated as received; bytes it did
    // not fill keep their initial zero.
    received = static_cast<std::uint32_t>(buffer.size());
  } else {
    ok = s_.protocol->IpGetDeviceInfo(address->data(), buffer.data(), static_cast<int>(buffer.size()), &received) == 0;
  }
  if (!ok) return std::nullopt;
  // Cuts the buffer to what arrived, so the parser does not take the zero filling for data, and
  // guards against a reported length beyond the buffer.
  buffer.resize(std::min<std::size_t>(received, buffer.size()));
  return buffer;
}

// Checks identity in two stages: the address in the reply must equal the row's before any data is
// taken, and the MAC decides afterwards whether the normal on-line status applies or TakeOtherMac
// sets one.
int CDeviceServerLayer::TakeRemoteAnswer(int index, const RowCheck& same, const IpDeviceInfo& info) {
  Events ev;
  int changed = 0;
  s_.table->ModifyRow(index, [&](DeviceRecord& r) {
    if (!same(r)) return;
    ev.device = out_.DeviceEventsOn(r);
    ev.name = r.Name;
    if (FormatIPv4(info.address) != r.IpAddress) {
      // Someone else answers at this address; nothing of the reply is taken.
      changed = ChangeStatus(r, DeviceStatus::OnLineTcpSecured, ev);
      return;
    }
    // Runs before the MAC comparison, so version, mask, gateway and flags are taken even when the
    // MAC turns out to differ. The capability flags stored here are also what the final status is
    // computed from.
    changed |= TakeRemoteInfo(r, info, ev);
    if (!SameMac(FormatMac(info.mac.data()), r.MacAddress)) {
      changed |= TakeOtherMac(r, info, ev);
      return;
    }
    changed |= ChangeStatus(r, StatusFromCapabilities(r.CapabilityFlags, true), ev);
  });
  out_.Flush(ev);
  return changed;
}

int CDeviceServerLayer::TakeRemoteInfo(DeviceRecord& r, const IpDeviceInfo& info, Events& ev) const {
  int changed = 0;
  if (info.softwareVersion != r.SoftwareVersion) {
    r.SoftwareVersion = info.softwareVersion;
    changed = 1;
    ev.Software(r.SoftwareVersion);
  }
  TakeMaskAndGateway(r, FormatIPv4(info.mask), FormatIPv4(info.gateway), ev);
  // Uses the MAC recorded in the row, not the one in the reply; TakeOtherMac works the model out
  // again if it adopts the reply's MAC.
  const std::string model = ModelCodeFromMac(r.MacAddress, info.hardwareLine);
  if (Take(r.ModelCode, model)) {
    changed = 1;
    ev.Model(model);
  }
  r.Kind = DeviceServerKindFromModel(r.ModelCode);
  if (info.items.serialPresent) r.SerialNumber = FormatSerialNumber(info.items.serial);
  r.CapabilityFlags = info.items.capabilityFlags;
  r.BootTimeout = info.items.bootTimeoutPresent ? info.items.bootTimeout : kBootTimeoutNotRead;
  return changed;
}

// Called when the address matches but the MAC does not. A row of unknown model adopts the device
// that answered, while a row with a known model keeps its MAC and is only marked as a mismatch.
int CDeviceServerLayer::TakeOtherMac(DeviceRecord& r, const IpDeviceInfo& info, Events& ev) const {
  const std::string replyMac = FormatMac(info.mac.data());
  if (r.ModelCode == kUnknownModel) {
    // A device recorded without a known model takes the identity of whoever answers.
    r.MacAddress = replyMac;
    r.Status = DeviceStatus::OnLineTcp;
    ev.Mac(replyMac);
    ev.Status(DeviceStatus::OnLineTcp);
    // Must follow the assignment of the new MAC, since the model is looked up from its prefix.
    const std::string model = ModelCodeFromMac(r.MacAddress, info.hardwareLine);
    if (Take(r.ModelCode, model)) ev.Model(model);
    r.Kind = DeviceServerKindFromModel(r.ModelCode);
    return 1;
  }
  // A mismatch already recorded is not logged again on each refresh.
  if (r.Status == DeviceStatus::MacMismatch) return 0;
  r.Status = DeviceStatus::MacMismatch;
  ev.MacMismatch();
  return 1;
}

// Refreshes one device by name. Remote rows use the same path as polling; local rows are asked
// twice by MAC, first for device information and then for IP settings, each answer being applied
// in its own callback. Returns 0 for an unknown name.
int CDeviceServerLayer::RefreshDevice(const std::string& name, int storedIp) {
  const int index = s_.table->FindNodeIndex(name);
  if (index < 0) return 0;
  const std::optional<DeviceRecord> row = s_.table->GetRow(index);
  if (!row) return 0;
  if (row->DetectionType != DetectionType::Local) return RefreshRemoteDevice(index) ? 1 : 0;

  const std::string macText = row->MacAddress;
  const auto same = [&](const DeviceRecord& r) {
    return r.InUse == 1 && r.Name == row->Name && SameMac(r.MacAddress, macText);
  };
  const auto mac = MacTextToBytes(macText);
  std::vector<std::uint8_t> buffer(kMacDeviceInfoReplySize, 0);
  std::uint32_t received = 0;
  // A MAC text that does not parse skips the query and counts as no answer. Past the failure
  // branch below, mac therefore holds a value and can be used for the second query.
  const bool ok = mac && s_.protocol->MacGetDeviceInfo(mac->data(), buffer.data(),
                                                       static_cast<std::uint32_t>(buffer.size()), &received) == 0;
  Events ev;
  int changed = 0;
  if (!ok) {
    DebugOutput("Device didn't respond to MAC query!\n");
    return MarkOffLine(index, same);
  }

  received = std::min<std::uint32_t>(received, static_cast<std::uint32_t>(buffer.size()));
  const MacDeviceInfo info =
      ParseMacDeviceInfoReply(std::span<const std::uint8_t>(buffer.data(), received), ReportUnknownItemType);
  const lhlib::AllInfo& rec = info.record;
  s_.table->ModifyRow(index, [&](DeviceRecord& r) {
    if (!same(r)) return;
    ev.device = out_.DeviceEventsOn(r);
    ev.name = r.Name;
    if (rec.Item7Present) r.SerialNumber = FormatSerialNumber(rec.Item7);
    r.BootTimeout = rec.BootTimeoutPresent ? rec.BootTimeout : kBootTimeoutNotRead;
    // Passing true logs the return from the unconfirmed status, which the batch update leaves out.
    changed |= TakeLocalAnswer(r, rec, ev, true);
    const std::string model = ModelCodeFromMac(r.MacAddress, info.hardwareLine);
    if (Take(r.ModelCode, model)) {
      changed = 1;
      ev.Model(model);
    }
  });
  out_.Flush(ev);

  lhlib::IpInfo stored{}, current{};
  // Stored settings are requested only if the caller wants them; otherwise a null pointer is
  // passed and the IP mode below stays untouched.
  const bool ipOk = s_.protocol->MacGetDeviceIpInfo(mac->data(), storedIp ? &stored : nullptr, &current) == 0;
  s_.table->ModifyRow(index, [&](DeviceRecord& r) {
    // The row is checked again because the second query ran outside the callback, and it may have
    // been removed or renamed meanwhile.
    if (!same(r)) return;
    ev.device = out_.DeviceEventsOn(r);
    ev.name = r.Name;
    if (!ipOk) {
      // Without an answer the mode is derived from the address already in the row. Changes from
      // the first query are still reported.
      r.IpMode = IpModeFromAddress(r.IpAddress);
      return;
    }
    changed |= TakeIpSettings(r, current, ev);
    if (storedIp) r.IpMode = IpModeFromAddress(FormatIPv4(stored.Address));
  });
  out_.Flush(ev);
  return changed;
}

// ---- Detection type, driver message, port count.

int CDeviceServerLayer::SetDetectionType(const std::string& name, int type) {
  const std::optional<DeviceRecord> row = s_.table->GetNode(name);
  if (!row || row->Kind == DeviceKind::Folder) return 0;
  const std::string& ip = row->IpAddress;
  if (ip.empty() || !AddressUsable(ip) || !s_.table->IsIpUnique(row->Name, ip)) return 0;
  int result = 0;
  s_.table->ModifyNode(row->Name, [&](DeviceRecord& r) {
    // The address was checked on a copy, so the change is dropped if the row's address has become
    // another one since.
    if (r.IpAddress != ip) return;
    r.DetectionType = type ? DetectionType::Local : DetectionType::Remote;
    // Converts the status to the pair the new type uses and keeps the secured part: secured TCP
    // becomes plain secured, and the reverse for remote. Statuses such as off line have no
    // counterpart and stay as they are.
    if (type) {
      if (r.Status == DeviceStatus::OnLineTcp)
        r.Status = DeviceStatus::OnLine;
      else if (r.Status == DeviceStatus::OnLineTcpSecured)
        r.Status = DeviceStatus::OnLineSecured;
    } else {
      if (r.Status == DeviceStatus::OnLine)
        r.Status = DeviceStatus::OnLineTcp;
      else if (r.Status == DeviceStatus::OnLineSecured)
        r.Status = DeviceStatus::OnLineTcpSecured;
    }
    result = 1;
  });
  return result;
}

// Only shows the message; writing the log entry is left to the callers. Without a user interface
// object the notice is skipped.
void CDeviceServerLayer::ShowProtocolDriverError(int box) {
  if (box) {
    out_.Box(kDriverErrorText, LoadResString(str::kWarningTitle), BoxIcon::kError);
  } else if (s_.ui) {
    s_.ui->ShowNotice(kProtocolDriverNotResponding, t_.driverNotice);
  }
}

int CDeviceServerLayer::GetModelPortCount(const std::string& name) const {
  // The full qualification is needed because this member hides the free function of the same name,
  // and an unqualified call would find only the member.
  return ::lh::console::GetModelPortCount(std::string_view(s_.table->GetNodeModel(name)));
}

// Hands the call on to the channel and returns its result unchanged; AskRemoteDevice takes only 1
// as success.
int CSecureChannelInfo::QuerySecureInfo(const std::string& host, std::uint8_t* reply, std::size_t size) {
  return channel_.QuerySecureInfo(host, reply, size);
}

int CSecureChannelInfo::SendSecureReboot(const std::string& host) { return channel_.SendSecureReboot(host); }

// ---- The other device-server commands.

int CDeviceServerLayer::LoadConfigFileIntoDevice(const std::string& path, const std::string& name, int apply,
                                                 std::vector<std::string>* selection, std::vector<std::string>* lines) {
  // This command and the two below are passed to the object behind others_; while none is set they
  // do nothing and return 0.
  return others_ ? others_->LoadConfigFileIntoDevice(path, name, apply, selection, lines) : 0;
}

int CDeviceServerLayer::SaveDeviceConfigToFile(const std::string& name, const std::string& path) {
  return others_ ? others_->SaveDeviceConfigToFile(name, path) : 0;
}

int CDeviceServerLayer::RebootDevice(const std::string& name) { return others_ ? others_->RebootDevice(name) : 0; }

}  // namespace lh::console
