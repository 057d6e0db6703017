/*
 * Finds IO-Link Masters through a dynamically loaded discovery library, keeps their rows in the
 * device table current, and exchanges firmware, configuration and diagnostics with them over HTTP.
 * Discovery results arrive in a fixed-capacity buffer and are matched to rows, which are then
 * updated, added or marked off-line. Row changes are made inside a table callback that first
 * checks that the row is still the expected one; events gathered there are flushed after the
 * callback returns. HTTP operations start by asking for a reachable target, which yields a copy of
 * the row and an open connection, and they judge success by the reply text. Most operations return
 * 1 or 0 and leave the details in the row's status.
 */
#include "core/iolink/iolink_layer.hpp"

#include "core/base/console_helpers.hpp"
#include "core/base/debug_output.hpp"
#include "core/base/string_table.hpp"
#include "core/base/unique_fd.hpp"
#include "core/files/app_settings.hpp"
#include "core/files/profile_file.hpp"
#include "core/net/http_session.hpp"
#include "core/table/device_table.hpp"
#include "core/table/model_tables.hpp"
#include "ini/atomic_file.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace lh::console {
namespace {

constexpr std::size_t kFirmwareHead = 64;

std::string EntryMac(const JxDeviceRecord& e) { return FormatMac(e.MacAddress); }

std::int32_t EntryIpMode(const JxDeviceRecord& e) { return e.Dhcp != 0 ? IpMode::Dhcp : IpMode::Static; }

bool IsIoLinkRow(const DeviceRecord& r) { return r.InUse == 1 && r.Kind == DeviceKind::IoLinkMaster; }

// The zero-filled discovery buffer every call is given.
std::vector<JxDeviceRecord> DiscoveryBuffer() { return std::vector<JxDeviceRecord>(kJxDiscoveryCapacity); }

// The pointer borrows the string's buffer, so the string must outlive the protocol call. An empty
// serial number becomes null rather than an empty identifier.
const char* IdentifierOrNone(const std::string& serial) { return serial.empty() ? nullptr : serial.c_str(); }

}  // namespace

// ---- JXLib.

bool LoadJxLibEntryPoints(void* library, JxLibEntryPoints* out) {
  if (!library || !out) return false;
  // Symbols are collected in a local struct and copied out only when all four were found, so on
  // failure the caller's struct keeps its old content.
  JxLibEntryPoints e;
  e.discovery = reinterpret_cast<decltype(e.discovery)>(dlsym(library, "JXDiscovery"));
  e.setIpSettings = reinterpret_cast<decltype(e.setIpSettings)>(dlsym(library, "JXSetIPSettings"));
  e.reboot = reinterpret_cast<decltype(e.reboot)>(dlsym(library, "JXReboot"));
  e.netRestart = reinterpret_cast<decltype(e.netRestart)>(dlsym(library, "JXNetRestart"));
  if (!e.discovery || !e.setIpSettings || !e.reboot || !e.netRestart) return false;
  *out = e;
  return true;
}

int JxLibProtocol::Discovery(JxDeviceRecord* records, const char* destination, const char* identifier) {
  // A missing entry point gives -1, the same value the layer uses when there is no protocol
  // object. It must stay distinct from 0, which is an empty discovery here and success in the
  // other calls.
  return e_.discovery ? e_.discovery(records, destination, identifier) : -1;
}

int JxLibProtocol::SetIPSettings(JxIpSettings* settings, const char* destination, const char* identifier) {
  return e_.setIpSettings ? e_.setIpSettings(settings, destination, identifier) : -1;
}

int JxLibProtocol::Reboot(const char* destination, const char* identifier) {
  return e_.reboot ? e_.reboot(destination, identifier) : -1;
}

int JxLibProtocol::NetRestart(const char* destination, const char* identifier) {
  return e_.netRestart ? e_.netRestart(destination, identifier) : -1;
}

// ---- Pieces.

std::string JxText(const char* field, std::size_t size) { return std::string(field, strnlen(field, size)); }

// The name room must equal the field size less one byte for the terminator; a change to either
// stops the build.
static_assert(sizeof(JxDeviceRecord{}.ModelName) - 1 == kIoLinkModelNameRoom);

bool IoLinkReplyFailed(std::string_view reply) {
  // An HTML page in place of the expected data counts as failure, as does no reply at all. The
  // match is case-sensitive and may occur anywhere in the reply.
  return reply.empty() || reply.find("<!DOCTYPE") != std::string_view::npos;
}

int FirmwareKindOfHead(std::string_view head) {
  if (head.size() < kFirmwareHead) return kFirmwareNone;
  // A text counts when it starts before 64 minus its length, i.e. within the first 63 bytes.
  const std::string_view searched = head.substr(0, kFirmwareHead - 1);
  const auto has = [&](std::string_view text) { return searched.find(text) != std::string_view::npos; };
  // The tests run in order and the first match wins, so a head holding both an application text
  // and a boot loader text is taken as an application. Each kind is known by either of two texts.
  if (has("Vardane JFSS") || has("5316620")) return kFirmwareApplication;
  if (has("Vardane U-Boot") || has("2749053")) return kFirmwareBootLoader;
  if (has("Vardane uImage") || has("5316627")) return kFirmwareKernel;
  // Unlike the texts above, the archive signature counts only at the very start of the file.
  if (head.substr(0, 7) == "!<arch>") return kFirmwarePackage;
  return kFirmwareNone;
}

int GetFirmwareFileKind(const std::string& path) {
  if (path.empty()) return kFirmwareNone;
  const UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  // The size must exceed the head, so a file of exactly 64 bytes is rejected. Directories and
  // devices are turned away before anything is read.
  if (!fd || fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= static_cast<off_t>(kFirmwareHead)) {
    return kFirmwareNone;
  }
  char head[kFirmwareHead];
  std::size_t got = 0;
  while (got < sizeof head) {
    // pread may return fewer bytes than asked, so the loop continues from the offset reached. An
    // error or an early end, as when the file shrinks after the size check, gives no kind rather
    // than a test on a partly filled buffer.
    const ssize_t n = pread(fd.Get(), head + got, sizeof head - got, static_cast<off_t>(got));
    if (n <= 0) return kFirmwareNone;
    got += static_cast<std::size_t>(n);
  }
  return FirmwareKindOfHead(std::string_view(head, sizeof head));
}

const char* FirmwareUploadPath(int kind) {
  switch (kind) {
    case kFirmwareApplication: return "/api/firmware/image/apps";
    case kFirmwareBootLoader: return "/api/firmware/image/U-Boot-Code";
    case kFirmwareKernel: return "/api/firmware/image/uImage-Primary";
    case kFirmwarePackage: return "/api/firmware/package";
    // There is no path for an unknown kind, so callers must rule out kFirmwareNone before they use
    // the result.
    default: return nullptr;
  }
}

bool IOLinkUseSideBySidePictures(const std::string& shortCode) {
  for (const IoLinkModelRow& row : IoLinkModelTable()) {
    if (std::string_view(row.Code) == kTableEndMarker) break;
    if (shortCode == row.Code) return row.PictureLayout == 0;
  }
  // A code that the table does not list is treated like a row with layout 0.
  return true;
}

std::string IoLinkDataFileText(const DeviceRecord& row, const std::string& text, bool diagnostics) {
  std::string plain = diagnostics ? "//DEVICE DIAGNOSTICS DATA\n" : "//DEVICE CONFIGURATION DATA\n";
  plain += "//Device Name = " + row.Name + "\n";
  plain += "//MAC Address = " + row.MacAddress + "\n";
  plain += "//Serial Number = " + row.SerialNumber + "\n";
  plain += "//Device Model = " + row.ModelCode + "\n";
  plain += "//Software Version = " + row.SoftwareVersion + "\n";
  plain += "\n";
  plain += text;
  // Written as a text-mode file: every line feed becomes CR LF.
  std::string out;
  out.reserve(plain.size() + plain.size() / 16);
  for (char c : plain) {
    // The CR is inserted while copying, after the header and the device text have been joined, so
    // both parts get the same line ends.
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

std::string IoLinkConfigTextOfFile(std::string_view content) {
  const std::size_t brace = content.find('{');
  // One character before the first brace is kept, and with a brace at position 0 nothing is cut,
  // since brace - 1 would wrap around. For "//x\r\n\r\n{" the brace is at 7, six characters go,
  // and "\n{" remains. Content without a brace is kept whole.
  if (brace != std::string_view::npos && brace > 0) content.remove_prefix(brace - 1);
  std::string text;
  text.reserve(content.size());
  for (std::size_t i = 0; i < content.size(); ++i)
    if (!(content[i] == '\r' && i + 1 < content.size() && content[i + 1] == '\n')) text += content[i];
  return text;
}

std::optional<JxIpSettings> IoLinkIpSettingsFromRow(const DeviceRecord& row) {
  JxIpSettings s;
  std::memset(&s, 0, sizeof s);
  const auto put = [](const std::string& text, std::uint8_t* slot) {
    // An empty text is accepted and leaves the four zero bytes from the memset. A text that is
    // present but does not parse fails the whole conversion, so no partly filled settings are
    // returned.
    if (text.empty()) return true;
    const auto bytes = IpTextToBytes(text);
    if (!bytes) return false;
    std::memcpy(slot, bytes->data(), 4);
    return true;
  };
  if (!put(row.IpAddress, s.IpAddress) || !put(row.SubnetMask, s.SubnetMask) ||
      !put(row.DefaultGateway, s.DefaultGateway)) {
    return std::nullopt;
  }
  s.Dhcp = row.IpMode == IpMode::Dhcp ? 1 : 0;
  s.SecondFlag = -1;
  return s;
}

// ---- The layer.

struct CIoLinkLayer::Target {
  DeviceRecord row;
  HttpConnectionPtr connection;
};

// Members are initialised in declaration order, and out_ is built from s_ and t_, so both must be
// declared ahead of it in the class.
CIoLinkLayer::CIoLinkLayer(IoLinkServices services, IoLinkTimings timings)
    : s_(services), t_(std::move(timings)), out_(s_, s_.boxes, t_.wait) {}

int CIoLinkLayer::Discover(JxDeviceRecord* records, const char* destination, const char* identifier) const {
  const int n = s_.protocol ? s_.protocol->Discovery(records, destination, identifier) : -1;
  // Callers loop up to the returned count, so it is capped at the buffer's capacity in case the
  // library reports more records than fit. Negative failure codes pass through unchanged. The
  // records argument must have room for kJxDiscoveryCapacity entries.
  return std::min(n, kJxDiscoveryCapacity);
}

int CIoLinkLayer::IOLinkScanNetwork() {
  out_.BeginScan(t_.pause, "Scanning the network for all new IO-Link Master units");

  std::vector<JxDeviceRecord> entries = DiscoveryBuffer();
  // The count has three outcomes: 0 tells the user that nothing was found, a positive count
  // updates and adds rows, and a negative one does neither but still reaches the recount and the
  // end of the scan.
  const int n = Discover(entries.data(), kJxBroadcast, nullptr);
  if (n == 0) {
    DebugOutput("Failed to find any IO-Link Master on the network!\n");
    out_.Box(LoadResString(str::kNoIoLinkMaster), LoadResString(str::kScanTitle), BoxIcon::kInformation);
    out_.LogApplicationEvent(LoadResString(str::kNoIoLinkMasterEvent));
  } else if (n > 0) {
    out_.Step(t_.pause, "Updating the status of existing IO-Link Master units");
    // Existing rows are refreshed before new ones are added, so the refresh deals with the rows
    // known before this scan.
    IOLinkRefreshAll(entries.data(), n);
    const bool created = out_.MakeScanFolder();
    out_.Step(t_.pause, "Adding the new IO-Link Master units to Lanterhold");
    bool added = false;
    for (int i = 0; i < n; ++i) {
      const std::string serial = JxText(entries[i].Identifier, sizeof entries[i].Identifier);
      // Uniqueness is asked for each entry in turn, against the table as it stands after the
      // earlier additions.
      if (s_.table->IsSerialNumberUnique(serial)) {
        IOLinkAddNewUnits(entries[i]);
        added = true;
      }
    }
    out_.ShowScanFolder(created, added);
  }
  s_.table->RecountChildDevices();
  out_.EndScan(t_.pause);
  return 1;
}

int CIoLinkLayer::IOLinkAddNewUnits(const JxDeviceRecord& e) {
  DeviceRecord r;
  r.ParentName = LoadResString(str::kScanResults);
  r.InUse = 1;
  r.Kind = DeviceKind::IoLinkMaster;
  r.DetectionType = DetectionType::Local;
  r.MacAddress = EntryMac(e);
  r.SoftwareVersion = JxText(e.SoftwareVersion, sizeof e.SoftwareVersion);
  // Only the low byte of the flags is kept: 0x0103 would be stored as 3. UpdateRow cuts them the
  // same way.
  r.CapabilityFlags = static_cast<std::uint8_t>(e.CapabilityFlags & 0xFF);
  r.Status = DeviceStatus::OnLine;
  r.SerialNumber = JxText(e.Identifier, sizeof e.Identifier);
  r.ModelCode = IOLinkShortModelCode(JxText(e.ModelName, sizeof e.ModelName));
  r.Name = LoadResString(str::kDevicePrefix) + r.SerialNumber;
  r.IpAddress = FormatIPv4(e.CurrentIpAddress);
  r.SubnetMask = FormatIPv4(e.CurrentSubnetMask);
  r.DefaultGateway = FormatIPv4(e.CurrentDefaultGateway);
  r.IpMode = EntryIpMode(e);
  out_.LogApplicationEvent(LoadResString(str::kNewDevice) + Quoted(r.Name));
  s_.table->AddDeviceNode(r);
  return 1;
}

int CIoLinkLayer::IOLinkUpdateDeviceFromDiscovery(const JxDeviceRecord& e, int row) {
  // A negative row means that the caller does not know it, and the MAC address is used to find it.
  // No match returns 0 without adding a row.
  if (row < 0) {
    row = s_.table->FindNodeIndexByMac(EntryMac(e));
    if (row < 0) return 0;
  }
  const std::optional<DeviceRecord> current = s_.table->GetRow(row);
  // The name read here goes along with the index, so that UpdateRow can tell whether the index
  // still refers to the same device.
  return current ? UpdateRow(e, row, current->Name) : 0;
}

// Returns 1 when a change it counts was made. The texts are prepared before the table callback,
// which then only compares and assigns; if the callback leaves early, no events are recorded and
// the result is 0.
int CIoLinkLayer::UpdateRow(const JxDeviceRecord& e, int row, const std::string& name) {
  const std::string mac = EntryMac(e);
  const std::string version = JxText(e.SoftwareVersion, sizeof e.SoftwareVersion);
  const std::string serial = JxText(e.Identifier, sizeof e.Identifier);
  const std::string model = IOLinkShortModelCode(JxText(e.ModelName, sizeof e.ModelName));
  const std::string address = FormatIPv4(e.CurrentIpAddress);
  const std::string mask = FormatIPv4(e.CurrentSubnetMask);
  const std::string gateway = FormatIPv4(e.CurrentDefaultGateway);

  DeviceEvents ev;
  int changed = 0;
  s_.table->ModifyRow(row, [&](DeviceRecord& r) {
    // The row may have gone or changed since it was looked up.
    if (!IsIoLinkRow(r) || r.Name != name) return;
    ev.device = out_.DeviceEventsOn(r);
    ev.name = r.Name;
    if (Take(r.SoftwareVersion, version)) {
      changed = 1;
      ev.Change(str::kSoftwareOn, version);
    }
    r.CapabilityFlags = static_cast<std::uint8_t>(e.CapabilityFlags & 0xFF);
    // A serial number already in the row is not overwritten: IOLinkRefreshAll matches rows by it,
    // and IOLinkRefreshDevice uses it to address the device.
    if (r.SerialNumber.empty()) r.SerialNumber = serial;
    if (r.MacAddress.empty()) {
      r.MacAddress = mac;
      changed = 1;
    }
    // LedsFlashing is kept, because a device that answers discovery may still have its locator on.
    // Other states, such as Rebooting or UploadingFirmware, end here once the device answers.
    if (r.Status != DeviceStatus::OnLine && r.Status != DeviceStatus::LedsFlashing) {
      // Going from unconfirmed to confirmed on-line counts as a change but is not reported as an
      // event.
      if (r.Status != DeviceStatus::OnLineUnconfirmed) ev.Change(str::kStatusOf, "ON-LINE");
      r.Status = DeviceStatus::OnLine;
      changed = 1;
    }
    if (Take(r.IpAddress, address)) {
      changed = 1;
      ev.Change(str::kIpAddressOf, address);
    }
    // A new mask or gateway is reported as an event but does not set the changed flag, so a
    // refresh that finds nothing else new returns 0.
    if (Take(r.SubnetMask, mask)) ev.Change(str::kSubnetMaskOf, mask);
    if (Take(r.DefaultGateway, gateway)) ev.Change(str::kGatewayOf, gateway);
    r.IpMode = EntryIpMode(e);
    r.DetectionType = DetectionType::Local;
    if (Take(r.ModelCode, model)) {
      changed = 1;
      ev.Device(LoadResString(str::kModelOf) + Quoted(r.Name) + " : " + Quoted(model));
    }
  });
  // Events go out after ModifyRow has returned, which keeps logging out of the table callback.
  out_.Flush(ev);
  return changed;
}

int CIoLinkLayer::IOLinkRefreshDevice(const std::string& name) {
  const int index = s_.table->FindNodeIndex(name);
  if (index < 0) return 0;
  const std::optional<DeviceRecord> row = s_.table->GetRow(index);
  if (!row || !IsIoLinkRow(*row)) return 0;

  std::vector<JxDeviceRecord> entries = DiscoveryBuffer();
  // A master named by its serial number answers wherever it is on the local network.
  const int n = row->SerialNumber.empty() ? Discover(entries.data(), row->IpAddress.c_str(), nullptr)
                                          : Discover(entries.data(), kJxBroadcast, row->SerialNumber.c_str());
  // Exactly one answer is accepted. None, several or a failed call all lead to the off-line branch
  // below, since no single record can be tied to the row.
  if (n == 1) return UpdateRow(entries[0], index, row->Name);

  DebugOutput("Device didn't respond to the query!\n");
  DeviceEvents ev;
  int changed = 0;
  s_.table->ModifyRow(index, [&](DeviceRecord& r) {
    // A row that is already off-line is left alone, so repeated refreshes of a silent device
    // report the change once. The name check covers a row that was replaced while discovery was
    // running.
    if (!IsIoLinkRow(r) || r.Name != row->Name || r.Status == DeviceStatus::OffLine) return;
    ev.device = out_.DeviceEventsOn(r);
    ev.name = r.Name;
    r.Status = DeviceStatus::OffLine;
    changed = 1;
    ev.Change(str::kStatusOf, "OFF-LINE");
  });
  out_.Flush(ev);
  return changed;
}

int CIoLinkLayer::IOLinkRefreshAll(const JxDeviceRecord* entries, int count) {
  // Null entries mean that no device answered: the inner loop finds no match, and all IO-Link rows
  // go off-line.
  if (!entries) count = 0;
  int changed = 0;
  // The loop runs over a copy while the table may change. The copy's index addresses the live row,
  // and the name passed along or compared in the callback keeps the update from landing on another
  // device.
  const std::vector<DeviceRecord> rows = s_.table->Snapshot();
  for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
    const DeviceRecord& row = rows[static_cast<std::size_t>(i)];
    if (!IsIoLinkRow(row)) continue;
    const JxDeviceRecord* match = nullptr;
    for (int k = 0; k < count && !match; ++k) {
      if (JxText(entries[k].Identifier, sizeof entries[k].Identifier) == row.SerialNumber) match = &entries[k];
    }
    if (match) {
      changed |= UpdateRow(*match, i, row.Name);
      continue;
    }
    // Unlike IOLinkRefreshDevice, this sets the status without an event and counts as a change
    // even if the row was off-line before. One unmatched IO-Link row is therefore enough for a
    // result of 1.
    s_.table->ModifyRow(i, [&](DeviceRecord& r) {
      if (IsIoLinkRow(r) && r.Name == row.Name) r.Status = DeviceStatus::OffLine;
    });
    changed = 1;
  }
  return changed;
}

int CIoLinkLayer::IOLinkPollAll() {
  std::vector<JxDeviceRecord> entries = DiscoveryBuffer();
  const int n = Discover(entries.data(), kJxBroadcast, nullptr);
  // A failed discovery is handled like an empty one, and both mark the IO-Link rows off-line.
  // IOLinkScanNetwork differs: there, a count of 0 or less leaves the rows' status as it was.
  return (n > 0 ? IOLinkRefreshAll(entries.data(), n) : IOLinkRefreshAll(nullptr, 0)) != 0 ? 1 : 0;
}

int CIoLinkLayer::RebootOrRestart(const std::string& name, bool network) {
  const std::optional<DeviceRecord> row = s_.table->GetNode(name);
  if (!row) return 0;
  const char* id = IdentifierOrNone(row->SerialNumber);
  // Without a protocol object the code is -1, so the request takes the same path as a refused one:
  // status RebootFailed, a failure event and a result of 0.
  const int rc = !s_.protocol ? -1
                 : network    ? s_.protocol->NetRestart(row->IpAddress.c_str(), id)
                              : s_.protocol->Reboot(row->IpAddress.c_str(), id);
  DeviceEvents ev;
  ev.device = out_.DeviceEventsOn(*row);
  ev.name = row->Name;
  if (rc == 0) {
    s_.table->SetNodeStatus(row->Name, DeviceStatus::Rebooting);
    ev.Device(Quoted(row->Name) + LoadResString(str::kIsRebooting));
    out_.Flush(ev);
    return 1;
  }
  char text[160];
  std::snprintf(text, sizeof text, network ? "Cannot reboot network for device %s\n" : "Cannot reboot device %s\n",
                row->MacAddress.c_str());
  DebugOutput(text);
  s_.table->SetNodeStatus(row->Name, DeviceStatus::RebootFailed);
  ev.Device(Quoted(row->Name) + LoadResString(str::kFailedToReboot));
  out_.Flush(ev);
  return 0;
}

int CIoLinkLayer::IOLinkReboot(const std::string& name) { return RebootOrRestart(name, false); }

int CIoLinkLayer::IOLinkRestartNetwork(const std::string& name) { return RebootOrRestart(name, true); }

int CIoLinkLayer::IOLinkSetIPSettings(const std::string& name, const DeviceRecord* address) {
  if (!address || !s_.protocol) return 0;
  const std::optional<DeviceRecord> row = s_.table->GetNode(name);
  if (!row) return 0;
  // An address that is not a dotted IPv4 address would be sent as some other address.
  std::optional<JxIpSettings> settings = IoLinkIpSettingsFromRow(*row);
  // Both sides are checked before sending: the row's addresses must parse or be empty, but the
  // destination must be a real address, so an empty one is refused.
  if (!settings || !IpTextToBytes(address->IpAddress)) return 0;
  return s_.protocol->SetIPSettings(&*settings, address->IpAddress.c_str(), IdentifierOrNone(address->SerialNumber)) ==
                 0
             ? 1
             : 0;
}

// Gathers what an HTTP operation needs, or nothing if any step fails. The cheap checks on the row
// come first, so a device known to be off-line or without a usable address costs no connection
// attempt.
std::optional<CIoLinkLayer::Target> CIoLinkLayer::Reachable(const std::string& name) const {
  if (!s_.http) return std::nullopt;
  std::optional<DeviceRecord> row = s_.table->GetNode(name);
  if (!row || row->Status == DeviceStatus::OffLine) return std::nullopt;
  // This reference points into the row, so the row may be moved into the result only after its
  // last use.
  const std::string& ip = row->IpAddress;
  if (ip.empty() || ip == "0.0.0.0" || ip == "255.255.255.255") return std::nullopt;
  const std::string base = s_.table->GetNodeBaseUrl(row->Name, false);
  if (base.empty()) return std::nullopt;
  DeviceAccess access;
  access.secured = IsSecuredDevice(row->CapabilityFlags);
  HttpConnectionPtr connection = s_.http->OpenConnection(base, access);
  if (!connection) return std::nullopt;
  return Target{std::move(*row), std::move(connection)};
}

int CIoLinkLayer::IOLinkUploadFirmware(const std::string& path, const std::string& name) {
  out_.Busy(LoadResString(str::kUploadingFirmware));
  out_.Step(t_.pause, "Uploading firmware to " + Quoted(name));
  // The status is set before the file and the device are checked, and it is not changed again here
  // on either outcome. UpdateRow moves it to on-line when the device next answers a discovery.
  s_.table->SetNodeStatus(name, DeviceStatus::UploadingFirmware);

  int result = 0;
  const int kind = GetFirmwareFileKind(path);
  // The file is classified before a connection is opened, so an unrecognised file sends nothing.
  // The check also ensures that FirmwareUploadPath has a path to return.
  if (kind != kFirmwareNone) {
    if (std::optional<Target> target = Reachable(name)) {
      out_.Step(t_.pause, "Sending firmware binary to " + Quoted(name));
      const std::string reply =
          s_.http->UploadFile(target->connection.get(), FirmwareUploadPath(kind), path, HttpVerb::Put);
      result = IoLinkReplyFailed(reply) ? 0 : 1;
    }
  }
  out_.Step(t_.pause, "Please wait ...");
  out_.Ready();
  return result;
}

int CIoLinkLayer::IOLinkFactoryReset(const std::string& name) {
  std::optional<Target> target = Reachable(name);
  // An unreachable device returns here with its status unchanged and no event; FactoryResetFailed
  // is kept for a request whose reply was judged a failure.
  if (!target) return 0;
  const std::string reply =
      s_.http->SendHttpRequest(target->connection.get(), kApiConfigClear, HttpVerb::Get, nullptr, 0, false);
  const bool ok = !IoLinkReplyFailed(reply);
  s_.table->SetNodeStatus(target->row.Name, ok ? DeviceStatus::FactoryReset : DeviceStatus::FactoryResetFailed);
  out_.LogApplicationEvent(LoadResString(ok ? str::kFactoryResetDone : str::kFactoryResetFailed) +
                           Quoted(target->row.Name));
  return ok ? 1 : 0;
}

int CIoLinkLayer::Locator(const std::string& name, bool on) {
  std::optional<Target> target = Reachable(name);
  if (!target) return 0;
  const char* body = on ? "on" : "off";
  const std::string reply =
      s_.http->SendHttpRequest(target->connection.get(), kApiIdentify, HttpVerb::Put, body, std::strlen(body), false);
  const bool ok = !IoLinkReplyFailed(reply);
  // The failure test comes first, so a failed "off" also shows TrackerFailed. A successful "off"
  // returns the row to on-line, which UpdateRow would not do by itself, since it leaves
  // LedsFlashing alone.
  const std::int32_t status = !ok  ? DeviceStatus::TrackerFailed
                              : on ? DeviceStatus::LedsFlashing
                                   : DeviceStatus::OnLine;
  s_.table->SetNodeStatus(target->row.Name, status);
  return ok ? 1 : 0;
}

void CIoLinkLayer::IOLinkTrackerOn(const std::string& name) { Locator(name, true); }

void CIoLinkLayer::IOLinkTrackerOff(const std::string& name) { Locator(name, false); }

std::string CIoLinkLayer::IOLinkGetData(const std::string& name, const std::string& apiPath) {
  std::optional<Target> target = Reachable(name);
  if (!target) return {};
  if (s_.pleaseWait) s_.pleaseWait->Show();
  std::string reply = s_.http->SendHttpRequest(target->connection.get(), apiPath, HttpVerb::Get, nullptr, 0, true);
  // The wait window is closed before the reply is judged, so the failure return cannot leave it
  // open.
  if (s_.pleaseWait) s_.pleaseWait->Close();
  if (IoLinkReplyFailed(reply)) return {};
  return reply;
}

int CIoLinkLayer::SaveData(const std::string& path, const std::string& name, bool diagnostics) {
  const std::string text = IOLinkGetData(name, diagnostics ? kApiStatusData : kApiConfigData);
  // An empty text stands for any failure in IOLinkGetData, and returning here keeps an existing
  // file at the path untouched.
  if (text.empty()) return 0;
  // The row is read again after the request, so the file header shows the table's present values;
  // a device removed in the meantime gives 0 and no file.
  const std::optional<DeviceRecord> row = s_.table->GetNode(name);
  if (!row) return 0;
  // Replaced whole: a failed write leaves the file as it was.
  return lh::ini::WriteFileAtomically(path, IoLinkDataFileText(*row, text, diagnostics)) ? 1 : 0;
}

int CIoLinkLayer::IOLinkSaveConfiguration(const std::string& path, const std::string& name) {
  return SaveData(path, name, false);
}

int CIoLinkLayer::IOLinkSaveDiagnostics(const std::string& path, const std::string& name) {
  return SaveData(path, name, true);
}

int CIoLinkLayer::IOLinkLoadConfiguration(const std::string& path, const std::string& name) {
  std::optional<Target> target = Reachable(name);
  if (!target) return 0;
  // The file goes to the same API path that IOLinkSaveConfiguration reads from, with POST in place
  // of GET. The row's status is not touched, so the return value is the only sign of the outcome.
  const std::string reply = s_.http->UploadFile(target->connection.get(), kApiConfigData, path, HttpVerb::Post);
  return IoLinkReplyFailed(reply) ? 0 : 1;
}

}  // namespace lh::console
