/*
 * Finds switches on the network through the protocol service, brings their rows in the device
 * table up to date and sends commands to single switches. A command looks up a row by name,
 * CommandRecord turns it into the record the protocol takes, and a protocol result of 0 is
 * success, which callers see as 1. Searches also fill a map of reported model names that later
 * commands read. Locator threads search as well, so that map has its own lock, and row writes
 * check again that the row is still the one meant.
 */
#include "core/switch/switch_layer.hpp"

#include "core/base/console_helpers.hpp"
#include "core/base/debug_output.hpp"
#include "core/base/string_table.hpp"
#include "core/files/app_settings.hpp"
#include "core/files/profile_file.hpp"
#include "core/table/device_table.hpp"
#include "core/table/model_tables.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace lh::console {
namespace {

constexpr const char* kColon = " : ";

// A text field of a record, up to its first zero byte.
template <std::size_t N>
std::string FieldText(const char (&field)[N]) {
  // strnlen stops at N, so a field filled to its last byte without a zero is taken whole and
  // nothing behind it is read.
  return std::string(field, strnlen(field, N));
}

// Clears the whole field first, then copies at most N - 1 characters, so the last byte stays zero:
// in a field of 8, a text of 10 characters keeps its first 7.
template <std::size_t N>
void PutText(char (&field)[N], const std::string& text) {
  std::memset(field, 0, N);
  std::memcpy(field, text.data(), std::min(text.size(), N - 1));
}

bool IsManagedSwitch(const DeviceRecord& r) { return r.InUse == 1 && r.Kind == DeviceKind::ManagedSwitch; }

// The switch's own report when the model table does not know its MAC.
std::string ModelOfEntry(const std::string& mac, const SwitchRecord& entry) {
  const std::string code = SwitchModelCodeFromMac(mac);
  return code == kUnknownModel ? FieldText(entry.ModelName) : code;
}

// The search buffer is large; it lives on the heap, zero-filled, for one call.
std::unique_ptr<SwitchRecord[]> SearchBuffer() { return std::make_unique<SwitchRecord[]>(BF_SEARCH_RECORDS); }

}  // namespace

// This text is the key of reportedModels_ and is compared with Upper() of a row's MAC. Both work
// only while FormatMac gives upper case and the table's separators.
std::string SwitchMacText(const SwitchRecord& entry) { return FormatMac(entry.MacAddress); }

// Version "1.2" with build "34" reads "1.2 (34)". The scan compares the whole text, so a new build
// alone counts as new software.
std::string SwitchSoftwareVersion(const SwitchRecord& entry) {
  return FieldText(entry.FirmwareVersion) + " (" + FieldText(entry.FirmwareBuild) + ")";
}

// Either byte is enough: 1,0,0,0 and 0,0,0,1 are both on, while a value in byte 1 or 2 alone reads
// as off.
bool SwitchDhcpOn(const SwitchRecord& entry) { return entry.DhcpFlag[0] != 0 || entry.DhcpFlag[3] != 0; }

// out_ is built from the members s_ and t_, as timings has been moved from by then. Both must stay
// declared before out_ in the class.
CSwitchLayer::CSwitchLayer(SwitchServices services, SwitchTimings timings)
    : s_(services), t_(std::move(timings)), out_(s_, s_.boxes, t_.wait) {}

// Locator threads hold this pointer and use the table and the protocol, so they have to be joined
// before the members go.
CSwitchLayer::~CSwitchLayer() { StopLocators(); }

std::string CSwitchLayer::ModelFor(const std::string& mac, const std::string& fallback) {
  // Each lookup takes the lock for itself. It must not be held across the search below, because
  // RememberModels locks the same mutex.
  const auto known = [&]() -> std::optional<std::string> {
    std::lock_guard<std::mutex> g(modelsMutex_);
    const auto it = reportedModels_.find(Upper(mac));
    if (it == reportedModels_.end()) return std::nullopt;
    return it->second;
  };
  if (mac.empty()) return fallback;
  if (auto model = known()) return *model;
  // Not seen since the console started (a loaded session, switches not polled): one search
  // tells what the switch calls itself.
  std::unique_ptr<SwitchRecord[]> entries = SearchBuffer();
  // The count is capped at the buffer's size, and a negative one stores nothing. A switch that
  // does not answer is not remembered, so the next command to it searches again.
  RememberModels(entries.get(), std::min(s_.protocol->SchNetWork(entries.get()), BF_SEARCH_RECORDS));
  return known().value_or(fallback);
}

// A later report replaces an earlier one for the same MAC.
void CSwitchLayer::RememberModels(const SwitchRecord* entries, int count) {
  std::lock_guard<std::mutex> g(modelsMutex_);
  for (int i = 0; i < count; ++i) reportedModels_[SwitchMacText(entries[i])] = FieldText(entries[i].ModelName);
}

// May run a whole network search through ModelFor, so it can block and must not be called with
// modelsMutex_ held.
SwitchRecord CSwitchLayer::CommandRecord(const DeviceRecord& row) {
  SwitchRecord rec{};
  std::memcpy(rec.VendorName, BF_VENDOR_MAKER, BF_VENDOR_NAME_LENGTH);
  // A switch acknowledges only the model name it reports itself, which the table's short
  // code may not be.
  PutText(rec.ModelName, ModelFor(row.MacAddress, row.ModelCode));
  // Texts that are not an address leave the field zero: nothing is sent to a made-up switch.
  if (const auto mac = MacTextToBytes(row.MacAddress)) std::memcpy(rec.MacAddress, mac->data(), 6);
  if (const auto ip = IpTextToBytes(row.IpAddress)) std::memcpy(rec.IpAddress, ip->data(), 4);
  return rec;
}

void CSwitchLayer::SetStatus(const std::string& name, std::int32_t status) { s_.table->SetNodeStatus(name, status); }

// ---- Scan and polling.

int CSwitchLayer::ScanNetworkForSwitches() {
  // The count picks the way: zero tells the user that nothing was found, more than zero merges and
  // adds, and a negative count does neither. The closing steps run and 1 is returned each time.
  out_.BeginScan(t_.pause, "Scanning the network for all new Brightfell units");

  std::unique_ptr<SwitchRecord[]> entries = SearchBuffer();
  const int n = std::min(s_.protocol->SchNetWork(entries.get()), BF_SEARCH_RECORDS);
  if (n == 0) {
    DebugOutput("Failed to find any Brightfell switches on the network!\n");
    out_.Box(LoadResString(str::kNoBrightfell), LoadResString(str::kScanTitle), BoxIcon::kInformation);
    out_.LogApplicationEvent(LoadResString(str::kScanFoundNoBrightfell));
  } else if (n > 0) {
    out_.Step(t_.pause, "Updating the status of existing Brightfell units");
    // Merging comes before adding: a row without a MAC is matched by its IP address and gets its
    // MAC here, so the uniqueness test below finds it and the switch is not added a second time.
    MergeSwitchScan(entries.get(), n);
    const bool created = out_.MakeScanFolder();
    out_.Step(t_.pause, "Adding the new Brightfell units to Lanterhold");
    bool added = false;
    for (int i = 0; i < n; ++i) {
      // Uniqueness is asked just before each add, so a switch that answered twice in one search
      // finds its own new row the second time.
      if (s_.table->IsMacUnique(SwitchMacText(entries[i]))) added |= AddNewSwitch(entries[i]) == 1;
    }
    out_.ShowScanFolder(created, added);
  }

  s_.table->RecountChildDevices();
  out_.EndScan(t_.pause);
  return 1;
}

int CSwitchLayer::ScanSwitches() {
  std::unique_ptr<SwitchRecord[]> entries = SearchBuffer();
  const int n = std::min(s_.protocol->SchNetWork(entries.get()), BF_SEARCH_RECORDS);
  // A count of zero or less still goes through the merge, with no entries, which puts the managed
  // switches in the table off line.
  return n > 0 ? MergeSwitchScan(entries.get(), n) : MergeSwitchScan(nullptr, 0);
}

// The name is not used: one search covers the network, so refreshing one switch refreshes them
// all.
int CSwitchLayer::SwitchRefreshDevice(const std::string&) {
  ScanSwitches();
  return 1;
}

// Returns 1 when at least one row changed. It walks a snapshot, whose positions serve as row
// indexes, so the table may move on meanwhile; each write therefore checks the row's name again.
int CSwitchLayer::MergeSwitchScan(const SwitchRecord* entries, int count) {
  if (!entries) count = 0;
  RememberModels(entries, count);
  std::vector<std::string> macs;
  std::vector<std::string> ips;
  for (int i = 0; i < count; ++i) {
    macs.push_back(SwitchMacText(entries[i]));
    ips.push_back(FormatIPv4(entries[i].IpAddress));
  }
  int changed = 0;
  const std::vector<DeviceRecord> rows = s_.table->Snapshot();
  for (int index = 0; index < static_cast<int>(rows.size()); ++index) {
    const DeviceRecord& row = rows[static_cast<std::size_t>(index)];
    if (!IsManagedSwitch(row)) continue;
    const std::string rowMac = Upper(row.MacAddress);
    int match = -1;
    for (int i = 0; i < count && match < 0; ++i) {
      if (rowMac.empty() ? ips[static_cast<std::size_t>(i)] == row.IpAddress
                         : macs[static_cast<std::size_t>(i)] == rowMac) {
        match = i;
      }
    }
    if (match >= 0) {
      changed |= UpdateSwitchFromScan(entries[match], index);
      continue;
    }
    // Missing from the search: off line, silently. The row is written only while it is still
    // the switch that was looked at.
    bool marked = false;
    // Only a row that was not yet off line counts as changed, so repeated searches without the
    // switch do not keep reporting it.
    s_.table->ModifyRow(index, [&](DeviceRecord& r) {
      if (!IsManagedSwitch(r) || r.Name != row.Name) return;
      marked = r.Status != DeviceStatus::OffLine;
      r.Status = DeviceStatus::OffLine;
    });
    changed |= marked;
  }
  return changed;
}

int CSwitchLayer::UpdateSwitchFromScan(const SwitchRecord& entry, int index) {
  const std::string mac = SwitchMacText(entry);
  if (index == kFindByMac) index = s_.table->FindNodeIndexByMac(mac);
  if (index < 0) return 0;
  // This copy supplies the name that the callback compares: if the row was removed or reused in
  // between, nothing is written, no event is collected and 0 is returned.
  const std::optional<DeviceRecord> before = s_.table->GetRow(index);
  if (!before || !IsManagedSwitch(*before)) return 0;
  const std::string version = SwitchSoftwareVersion(entry);
  const std::string ip = FormatIPv4(entry.IpAddress);
  const std::string mask = FormatIPv4(entry.SubnetMask);
  const std::string gateway = FormatIPv4(entry.DefaultGateway);
  DeviceEvents ev;
  int changed = 0;
  s_.table->ModifyRow(index, [&](DeviceRecord& r) {
    if (!IsManagedSwitch(r) || r.Name != before->Name) return;
    ev.device = out_.DeviceEventsOn(r);
    ev.name = r.Name;
    if (r.MacAddress.empty()) {
      r.MacAddress = mac;
      changed = 1;
    }
    if (Take(r.SoftwareVersion, version)) {
      changed = 1;
      ev.Change(str::kSoftwareOn, version);
    }
    r.CapabilityFlags = 0;
    if (r.Status != DeviceStatus::OnLine) {
      // Going from unconfirmed to on line changes the row but is no news to the user, so it writes
      // no event.
      if (r.Status != DeviceStatus::OnLineUnconfirmed) ev.Change(str::kStatusOf, "ON-LINE");
      r.Status = DeviceStatus::OnLine;
      changed = 1;
    }
    if (Take(r.IpAddress, ip)) {
      changed = 1;
      ev.Change(str::kIpAddressOf, ip);
    }
    if (Take(r.SubnetMask, mask)) ev.Change(str::kSubnetMaskOf, mask);
    if (Take(r.DefaultGateway, gateway)) ev.Change(str::kGatewayOf, gateway);
    r.IpMode = SwitchDhcpOn(entry) ? IpMode::Dhcp : IpMode::Static;
    r.DetectionType = DetectionType::Local;
    // Uses the row's MAC, which the step above has filled from the entry if it was empty; moved
    // before that step, the model table would be asked about an empty MAC.
    const std::string model = ModelOfEntry(r.MacAddress, entry);
    if (Take(r.ModelCode, model)) {
      changed = 1;
      ev.Device(LoadResString(str::kModelOf) + Quoted(r.Name) + kColon + Quoted(model));
    }
  });
  // The events are only collected inside the callback and go out here, once ModifyRow has
  // returned.
  out_.Flush(ev);
  return changed;
}

std::string CSwitchLayer::UniqueScannedName(const std::string& mac) const {
  // The last 8 characters tell switches apart: 00:1A:2B:3C:4D:5E gives 3C:4D:5E. A shorter text is
  // used whole.
  const std::string base = LoadResString(str::kDevicePrefix) + mac.substr(mac.size() >= 8 ? mac.size() - 8 : 0);
  std::string name = base;
  // Switches whose MACs end alike would share the name; the table's names are unique.
  for (int n = 2; !s_.table->IsNameUnique(name) && n <= kTableRows + 1; ++n) {
    // Numbering starts at 2, for the second switch of that name. With the plain name, the loop has
    // one more candidate than kTableRows, so a table of that many rows cannot hold them all.
    name = base + " (" + std::to_string(n) + ")";
  }
  return name;
}

// Does not check for an existing row with this MAC; the caller does that first.
int CSwitchLayer::AddNewSwitch(const SwitchRecord& entry) {
  RememberModels(&entry, 1);
  DeviceRecord n;
  n.ParentName = LoadResString(str::kScanResults);
  n.InUse = 1;
  n.Kind = DeviceKind::ManagedSwitch;
  n.DetectionType = DetectionType::Local;
  n.MacAddress = SwitchMacText(entry);
  n.SoftwareVersion = SwitchSoftwareVersion(entry);
  n.CapabilityFlags = 0;
  n.Status = DeviceStatus::OnLine;
  n.ModelCode = ModelOfEntry(n.MacAddress, entry);
  n.Name = UniqueScannedName(n.MacAddress);
  n.IpAddress = FormatIPv4(entry.IpAddress);
  n.SubnetMask = FormatIPv4(entry.SubnetMask);
  n.DefaultGateway = FormatIPv4(entry.DefaultGateway);
  n.IpMode = SwitchDhcpOn(entry) ? IpMode::Dhcp : IpMode::Static;
  out_.LogApplicationEvent(LoadResString(str::kNewDevice) + Quoted(n.Name));
  return s_.table->AddDeviceNode(n) == 1 ? 1 : 0;
}

// ---- Commands.

void CSwitchLayer::ReportRebootFailed(const std::string& name, const std::optional<DeviceRecord>& row) {
  // The row is empty when the name has left the table since the command began: the line then shows
  // no MAC and no device event is asked for. Longer text is cut at 79 characters.
  char text[80];
  std::snprintf(text, sizeof text, "Cannot reboot device %s\n", row ? row->MacAddress.c_str() : "");
  DebugOutput(text);
  SetStatus(name, DeviceStatus::RebootFailed);
  DeviceEvents ev;
  ev.device = row && out_.DeviceEventsOn(*row);
  ev.Device(Quoted(name) + LoadResString(str::kFailedToReboot));
  out_.Flush(ev);
}

// Takes a finished record, so a caller that has just used one for another command reboots the same
// switch with it. The rebooting status stays until a later search finds the switch on line or
// missing.
int CSwitchLayer::RebootWithStatus(const std::string& name, SwitchRecord& record) {
  const std::optional<DeviceRecord> row = s_.table->GetNode(name);
  if (s_.protocol->Reboot(&record) != 0) {
    ReportRebootFailed(name, row);
    return 0;
  }
  SetStatus(name, DeviceStatus::Rebooting);
  DeviceEvents ev;
  ev.device = row && out_.DeviceEventsOn(*row);
  ev.Device(Quoted(name) + LoadResString(str::kIsRebooting));
  out_.Flush(ev);
  return 1;
}

int CSwitchLayer::RebootSwitch(const std::string& name) {
  const std::optional<DeviceRecord> row = s_.table->GetNode(name);
  if (!row) return 0;
  SwitchRecord rec = CommandRecord(*row);
  return RebootWithStatus(name, rec);
}

int CSwitchLayer::ResetSwitchToFactoryDefaults(const std::string& name) {
  const std::optional<DeviceRecord> row = s_.table->GetNode(name);
  if (!row) return 0;
  SwitchRecord rec = CommandRecord(*row);
  if (s_.protocol->LoadDefaultFile(&rec) != 0) {
    SetStatus(name, DeviceStatus::FactoryResetFailed);
    out_.LogApplicationEvent(LoadResString(str::kFactoryResetFailed) + Quoted(name));
    return 0;
  }
  // Calls the protocol directly and not RebootWithStatus, so that a success ends with the factory
  // reset status and event instead of the rebooting ones.
  if (s_.protocol->Reboot(&rec) != 0) {
    // The defaults are loaded but the switch did not restart: the status and the event both
    // tell of the failed reboot.
    ReportRebootFailed(name, row);
    return 0;
  }
  SetStatus(name, DeviceStatus::FactoryReset);
  out_.LogApplicationEvent(LoadResString(str::kFactoryResetDone) + Quoted(name));
  return 1;
}

int CSwitchLayer::SaveSwitchConfiguration(const std::string& path, const std::string& name) {
  // BFLib takes a path of at most 259 characters; a longer one would name another file.
  if (path.size() > kSwitchPathLimit) return 0;
  const std::optional<DeviceRecord> row = s_.table->GetNode(name);
  if (!row) return 0;
  SwitchRecord rec = CommandRecord(*row);
  return s_.protocol->BackupFile(&rec, path.c_str()) == 0 ? 1 : 0;
}

int CSwitchLayer::LoadSwitchConfiguration(const std::string& path, const std::string& name) {
  if (path.size() > kSwitchPathLimit) return 0;
  const std::optional<DeviceRecord> row = s_.table->GetNode(name);
  if (!row) return 0;
  SwitchRecord rec = CommandRecord(*row);
  if (s_.protocol->RestoreFile(&rec, path.c_str()) != 0) return 0;
  // When the file was restored but the reboot fails, the result is 0 as well; the row's failed
  // reboot status tells this case from a failed restore, which leaves the status alone.
  return RebootWithStatus(name, rec);
}

// Builds the record from the address row, with the table row's model code as fallback. Without an
// address there is no record, and the callers return 0 before sending anything.
std::optional<SwitchRecord> CSwitchLayer::AddressedRecord(const DeviceRecord* address, const DeviceRecord& row) {
  if (!address) return std::nullopt;
  DeviceRecord target = *address;
  target.ModelCode = ModelFor(address->MacAddress, row.ModelCode);
  return CommandRecord(target);
}

int CSwitchLayer::SetSwitchIpSettings(const std::string& name, const DeviceRecord* address) {
  const std::optional<DeviceRecord> row = s_.table->GetNode(name);
  if (!row) return 0;
  std::optional<SwitchRecord> rec = AddressedRecord(address, *row);
  if (!rec) return 0;
  return s_.protocol->ModIPSettings(&*rec, row->IpAddress.c_str(), row->SubnetMask.c_str(),
                                    row->DefaultGateway.c_str()) == 0
             ? 1
             : 0;
}

int CSwitchLayer::SetSwitchDhcpMode(const std::string& name, const DeviceRecord* address) {
  const std::optional<DeviceRecord> row = s_.table->GetNode(name);
  if (!row) return 0;
  std::optional<SwitchRecord> rec = AddressedRecord(address, *row);
  if (!rec) return 0;
  return s_.protocol->ModDhcpSettings(&*rec, row->IpMode == IpMode::Dhcp ? 1 : 0) == 0 ? 1 : 0;
}

int CSwitchLayer::UpgradeSwitchFirmware(const std::string& path, const std::string& name) {
  if (path.size() > kSwitchPathLimit) return 0;
  const std::optional<DeviceRecord> row = s_.table->GetNode(name);
  if (!row) return 0;
  out_.Busy(LoadResString(str::kUploadingFirmware));
  out_.Step(t_.pause, "Uploading firmware to " + Quoted(name));
  SetStatus(name, DeviceStatus::UploadingFirmware);

  SwitchRecord rec = CommandRecord(*row);
  out_.Step(t_.pause, "Sending firmware binary to " + Quoted(name));
  // Stays -1 when the file cannot be opened or measured; the firmware call is then made.
  long long size = -1;
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
    std::fclose(f);
  }
  // Size alone picks the call: a file below the limit goes to BLUpgrade, one of exactly the limit
  // or more to FWUpgrade.
  const bool bootLoader = size >= 0 && size < kSwitchBootLoaderLimit;
  const int result =
      bootLoader ? s_.protocol->BLUpgrade(&rec, path.c_str()) : s_.protocol->FWUpgrade(&rec, path.c_str());

  out_.Step(t_.pause, "Rebooting " + Quoted(name));
  out_.Ready();
  return result == 0 ? 1 : 0;
}

// ---- The LED locator.

void CSwitchLayer::SwitchTrackerOn(const std::string& name) {
  const std::optional<DeviceRecord> row = s_.table->GetNode(name);
  if (!row) return;
  SwitchRecord rec = CommandRecord(*row);
  // The first signal is sent on the caller's thread, so a switch that does not take it is reported
  // at once and no thread starts.
  if (s_.protocol->Signal(&rec, 1) != 0) {
    SetStatus(name, DeviceStatus::TrackerFailed);
    return;
  }
  // Set before the thread runs: its closing search must find the flashing status to undo.
  SetStatus(name, DeviceStatus::LedsFlashing);
  std::lock_guard<std::mutex> g(locatorsMutex_);
  // Erasing an entry joins its thread. Only entries whose flag is set are erased, and setting it
  // is the thread's last step, so the join hardly waits although the lock is held.
  locators_.remove_if([](const Locator& l) { return l.done->load(); });
  // Shared by the list entry and the thread, so it lives as long as either needs it. The record is
  // captured by value for the same reason: this function returns while the thread still runs.
  auto done = std::make_shared<std::atomic<bool>>(false);
  try {
    locators_.push_back(Locator{done, std::jthread([this, rec, done](std::stop_token stop) {
                                  FlashSwitchLeds(rec, stop);
                                  done->store(true);
                                })});
  } catch (const std::system_error&) {
    // Without a thread no closing search would follow to replace the flashing status.
    SetStatus(name, DeviceStatus::TrackerFailed);
  }
}

// With 3 signals and a pause of 2 seconds this takes about 6 seconds, and the switch gets 4
// signals, counting the one from SwitchTrackerOn. The closing search then writes the row's real
// status.
void CSwitchLayer::FlashSwitchLeds(SwitchRecord record, std::stop_token stop) {
  std::mutex m;
  std::condition_variable_any cv;
  for (int i = 0; i < t_.locatorSignals; ++i) {
    if (stop.stop_requested()) return;
    s_.protocol->Signal(&record, 1);
    std::unique_lock<std::mutex> lock(m);
    // Nothing notifies cv and the predicate stays false: the wait is a sleep that a stop request
    // cuts short. wait_for returns false in both cases, so the token is asked again. A stopped
    // locator leaves without the closing search.
    if (cv.wait_for(lock, stop, t_.locatorPause, [] { return false; }) || stop.stop_requested()) return;
  }
  ScanSwitches();
}

// The list is swapped out so that the joins happen without the lock. A thread already in its
// closing search finishes it first, so this can wait that long; it must not be called from a
// locator thread, which would join itself.
void CSwitchLayer::StopLocators() {
  std::list<Locator> running;
  {
    std::lock_guard<std::mutex> g(locatorsMutex_);
    running.swap(locators_);
  }
  // All are asked to stop before the first join, so they wind down side by side and not one after
  // another.
  for (Locator& l : running) l.thread.request_stop();
  // The jthreads join as the list goes.
}

// Finished locators stay in the list until the next SwitchTrackerOn or StopLocators, so the flags
// are counted and not the entries.
int CSwitchLayer::RunningLocators() {
  std::lock_guard<std::mutex> g(locatorsMutex_);
  return static_cast<int>(
      std::count_if(locators_.begin(), locators_.end(), [](const Locator& l) { return !l.done->load(); }));
}

}  // namespace lh::console
