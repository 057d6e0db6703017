/*
 * Keeps the console's device tree as one fixed set of rows joined by parent names, and answers
 * look-ups, edits, moves and deletions on it. A deleted row stays where it is, marked free, and is
 * handed out again before count_ grows. Methods named with Locked expect the caller to hold the
 * Guard. Boxes, log lines, broadcasts and notes are queued in Effects while the lock is held and
 * run once it is released. Device commands look up the row's kind under the lock and then call the
 * family layer without it.
 */
#include "core/table/device_table.hpp"

#include "core/base/console_helpers.hpp"
#include "core/base/core_services.hpp"
#include "core/base/string_table.hpp"
#include "core/files/app_settings.hpp"
#include "core/files/profile_file.hpp"
#include "ini/atomic_file.hpp"
#include "ini/ini_document.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <arpa/inet.h>

namespace lh::console {

// Only spaces at the front go; trailing ones and tabs stay, so "  Lab " becomes "Lab ". A name of
// blanks alone becomes empty.
std::string TrimLeadingBlanks(const std::string& name) {
  const auto first = name.find_first_not_of(' ');
  return first == std::string::npos ? std::string() : name.substr(first);
}

namespace {

// MoveNode lets rows of these kinds take only OtherHardware below them. Switches are not in the
// set, so a device can be moved under a switch.
bool IsDeviceKind(int kind) {
  return kind == DeviceKind::DeviceServer || kind == DeviceKind::DeviceServerSecondLine ||
         kind == DeviceKind::AmbrelleDevice || kind == DeviceKind::IoLinkMaster;
}

// inet_pton wants all four decimal parts and returns 1 only on success, so a short form such as
// "10.1" is refused, as is an empty text.
bool ParsesAsIPv4(const std::string& text) {
  in_addr addr{};
  return inet_pton(AF_INET, text.c_str(), &addr) == 1;
}

}  // namespace

// Effects of a table operation that reach outside the table; run after the lock is released.
class CUIStruct::Effects {
 public:
  explicit Effects(const CUIStruct& table) : env_(table.env_) {}
  // The queued closures capture this, so a copy would hold items that still point at the first
  // object.
  Effects(const Effects&) = delete;
  Effects& operator=(const Effects&) = delete;

  // The text is built by the caller under the lock and kept by value, so the log line shows the
  // names as they stood at that moment.
  void Log(std::string text) {
    items_.push_back([this, text = std::move(text)] {
      if (env_.eventLog) env_.eventLog->LogEvent(0, text);
    });
  }
  // Keeps just the two resource ids; the texts are loaded when the box is shown, outside the lock.
  void Box(int textId, int titleId) {
    items_.push_back([this, textId, titleId] {
      if (env_.boxes) {
        // Every box of the table is an error box, whatever its title says.
        env_.boxes->ShowMessageBox(LoadResString(textId), LoadResString(titleId), BoxIcon::kError);
      }
    });
  }
  void Broadcast(std::string message) {
    items_.push_back([this, message = std::move(message)] {
      if (env_.broadcaster) env_.broadcaster->PostToAllWindows(message, 0, 0);
    });
  }
  // Writes an empty value under the node's key, so a later node of the same name does not inherit
  // the notes.
  void NotesClear(std::string name) {
    items_.push_back([this, name = std::move(name)] {
      if (env_.notesFile) env_.notesFile->WriteValue(kNotesSection, name, "");
    });
  }
  void NotesMove(std::string oldName, std::string newName) {
    items_.push_back([this, oldName = std::move(oldName), newName = std::move(newName)] {
      // Keys compare without regard to case: a rename that only changes case keeps its key.
      if (!env_.notesFile || ini::EqualsNoCase(oldName, newName)) return;
      // Read whole, so a long notes text is not cut by the move.
      const std::string notes = env_.notesFile->ReadValueChecked(kNotesSection, oldName, "", kWholeValue).value;
      // Without notes under the old name nothing is written, so a value already stored under the
      // new name stays as it is.
      if (notes.empty()) return;
      // The new key is written before the old one is emptied, so a stop between the two leaves the
      // text twice rather than nowhere.
      env_.notesFile->WriteValue(kNotesSection, newName, notes);
      env_.notesFile->WriteValue(kNotesSection, oldName, "");
    });
  }
  // Items run in the order they were queued, and the list is emptied, so a second call does
  // nothing. Call it only after the Guard's block has closed, since an item may show a box or
  // reach code that calls back into the table.
  void Run() {
    for (auto& item : items_) item();
    items_.clear();
  }

 private:
  // The limit NotesMove hands to the read: 1 << 20 is 1,048,576.
  static constexpr std::size_t kWholeValue = 1 << 20;
  const TableEnvironment& env_;
  std::vector<std::function<void()>> items_;
};

// Ends the process instead of returning. Code run under the lock, such as the change function
// given to ModifyNode, must not call a table operation that takes a Guard of its own.
void CUIStruct::Guard::Reentered() {
  std::fprintf(stderr, "CUIStruct: table operation called while the table's lock is held\n");
  std::abort();
}

// All kTableRows rows exist from the start and rows_ is not resized later, so a reference to a row
// stays valid while others are added. count_ marks how far rows have been handed out.
CUIStruct::CUIStruct() : rows_(kTableRows) {}

CUIStruct::~CUIStruct() = default;

// PollingOptions of newly set settings is not filled here; that happens at the next flag update.
void CUIStruct::SetEnvironment(TableEnvironment env) {
  Guard g(*this);
  env_ = std::move(env);
}

void CUIStruct::SetFamilyLayers(FamilyLayers layers) {
  Guard g(*this);
  families_ = layers;
}

void CUIStruct::SetStatusListener(std::function<void()> listener) {
  std::lock_guard<std::mutex> l(listenerMutex_);
  statusListener_ = std::move(listener);
}

// Runs the listener under listenerMutex_, so after SetStatusListener returns the old listener is
// no longer running. The mutex is not recursive: a listener must not replace itself or change a
// status. Callers release the table's lock first, which lets the listener read the table.
void CUIStruct::StatusChanged() {
  std::lock_guard<std::mutex> l(listenerMutex_);
  if (statusListener_) statusListener_();
}

// Names are compared exactly, with case, and the first used row wins. The caller trims the name
// beforehand; -1 means no row.
int CUIStruct::FindLocked(const std::string& trimmedName) const {
  for (int i = 0; i < count_; ++i) {
    if (rows_[i].InUse == 1 && rows_[i].Name == trimmedName) return i;
  }
  return -1;
}

// The root has no row, yet it answers as a folder so that nodes can be added or moved to the top.
// A missing name gives Unknown, which is 0.
int CUIStruct::KindLocked(const std::string& trimmedName) const {
  if (trimmedName == kRootName) return DeviceKind::Folder;
  const int i = FindLocked(trimmedName);
  return i < 0 ? DeviceKind::Unknown : rows_[i].Kind;
}

// Both settings must be non-zero. It reads env_ without taking a Guard, so it is called from code
// that already holds one.
bool CUIStruct::LogApplicationEventsOn() const {
  return env_.settings && env_.settings->EnableLogging != 0 && env_.settings->LogApplicationEvents != 0;
}

// Rows never shift, but once the lock is gone the row at this index may be freed and taken by
// another node.
int CUIStruct::FindNodeIndex(const std::string& name) const {
  Guard g(*this);
  return FindLocked(TrimLeadingBlanks(name));
}

// Only the wanted address is put in upper case; stored ones are compared as they stand and must be
// in upper case to match. Folders are passed over.
int CUIStruct::FindNodeIndexByMac(const std::string& mac) const {
  const std::string want = Upper(mac);
  Guard g(*this);
  for (int i = 0; i < count_; ++i) {
    const DeviceRecord& r = rows_[i];
    if (r.InUse == 1 && r.Kind != DeviceKind::Folder && r.MacAddress == want) return i;
  }
  return -1;
}

int CUIStruct::GetNodeKind(const std::string& name) const {
  Guard g(*this);
  return KindLocked(TrimLeadingBlanks(name));
}

// A missing node gives 0, the same value as OffLine; GetNode tells the two apart.
int CUIStruct::GetNodeStatus(const std::string& name) const {
  Guard g(*this);
  const int i = FindLocked(TrimLeadingBlanks(name));
  return i < 0 ? 0 : rows_[i].Status;
}

std::string CUIStruct::GetNodeModel(const std::string& name) const {
  Guard g(*this);
  const int i = FindLocked(TrimLeadingBlanks(name));
  return (i < 0 || rows_[i].Kind == DeviceKind::Folder) ? std::string() : rows_[i].ModelCode;
}

std::string CUIStruct::GetNodeSerialNumber(const std::string& name) const {
  Guard g(*this);
  const int i = FindLocked(TrimLeadingBlanks(name));
  return (i < 0 || rows_[i].Kind == DeviceKind::Folder) ? std::string() : rows_[i].SerialNumber;
}

// A missing node and a row with an empty parent both answer with the root, so the result is never
// an empty text for them.
std::string CUIStruct::GetNodeParent(const std::string& name) const {
  Guard g(*this);
  const int i = FindLocked(TrimLeadingBlanks(name));
  if (i < 0 || rows_[i].ParentName.empty()) return kRootName;
  return TrimLeadingBlanks(rows_[i].ParentName);
}

bool CUIStruct::IsFolder(const std::string& name) const { return GetNodeKind(name) == DeviceKind::Folder; }

bool CUIStruct::IsDeviceServer(const std::string& name) const {
  const int k = GetNodeKind(name);
  return k == DeviceKind::DeviceServer || k == DeviceKind::DeviceServerSecondLine;
}

// OtherSwitch is left out: of the switch kinds 4, 5 and 6, only 4 and 5 give true.
bool CUIStruct::IsSwitch(const std::string& name) const {
  const int k = GetNodeKind(name);
  return k == DeviceKind::ManagedSwitch || k == DeviceKind::UnmanagedSwitch;
}

bool CUIStruct::IsIOLinkMaster(const std::string& name) const { return GetNodeKind(name) == DeviceKind::IoLinkMaster; }

bool CUIStruct::IsPropertiesWindowOpen(const std::string& name) const {
  Guard g(*this);
  const int i = FindLocked(TrimLeadingBlanks(name));
  return i >= 0 && rows_[i].PropertiesWindowOpen != 0;
}

bool CUIStruct::IsNameUnique(const std::string& name) const {
  const std::string n = TrimLeadingBlanks(name);
  // "ROOT" names the top of the tree; a node of that name could never be told apart from it.
  if (n == kRootName) return false;
  Guard g(*this);
  return FindLocked(n) < 0;
}

// Folders are compared too. Their serial number is empty, so an empty serial is not unique once a
// folder exists.
bool CUIStruct::IsSerialNumberUnique(const std::string& serial) const {
  Guard g(*this);
  for (int i = 0; i < count_; ++i) {
    if (rows_[i].InUse == 1 && rows_[i].SerialNumber == serial) return false;
  }
  return true;
}

// Also puts the stored addresses in upper case as it passes, free rows included, which is why the
// method is not const. The walk ends at the first match, so rows after it keep their case.
bool CUIStruct::IsMacUnique(const std::string& mac) {
  const std::string want = Upper(mac);
  Guard g(*this);
  for (int i = 0; i < count_; ++i) {
    DeviceRecord& r = rows_[i];
    r.MacAddress = Upper(r.MacAddress);
    if (r.InUse == 1 && r.MacAddress == want) return false;
  }
  return true;
}

bool CUIStruct::IsIpUniqueLocked(const std::string& trimmedName, const std::string& ip) const {
  // Rows without a real address may share these values, so they never count as a clash.
  if (ip.empty() || ip == "0.0.0.0" || ip == "255.255.255.255") return true;
  const bool ignoreOffline = env_.settings && env_.settings->IgnoreOfflineDuplicateIp != 0;
  for (int i = 0; i < count_; ++i) {
    const DeviceRecord& r = rows_[i];
    if (r.InUse != 1 || r.IpAddress != ip || r.Name == trimmedName) continue;
    if (ignoreOffline && r.Status == DeviceStatus::OffLine) continue;
    return false;
  }
  return true;
}

bool CUIStruct::IsIpUnique(const std::string& name, const std::string& ip) const {
  Guard g(*this);
  return IsIpUniqueLocked(TrimLeadingBlanks(name), ip);
}

// Climbs from node towards the root by parent names. With Lab under Site under ROOT, (Site, Lab)
// is true at the first step, while (Lab, Site) reaches the root and is false. A name without a row
// gives false. MoveNode relies on this to keep a node from landing below itself.
bool CUIStruct::IsDescendantLocked(const std::string& ancestor, const std::string& node) const {
  std::string current = node;
  // Each step climbs one row; a walk longer than the table has rows has met a cycle that a
  // damaged session file made, and is answered like a row that is its own parent.
  for (int steps = 0; steps <= count_; ++steps) {
    if (current == kRootName) return false;
    const int i = FindLocked(current);
    if (i < 0) return false;
    const std::string& parent = rows_[i].ParentName;
    if (parent == ancestor) return true;
    if (parent == rows_[i].Name) return true;
    current = parent;
  }
  return true;
}

bool CUIStruct::IsDescendantNode(const std::string& ancestor, const std::string& node) const {
  Guard g(*this);
  return IsDescendantLocked(TrimLeadingBlanks(ancestor), TrimLeadingBlanks(node));
}

std::string CUIStruct::GetNodeBaseUrl(const std::string& name, bool showWarning) const {
  Effects fx(*this);
  std::string result;
  {
    Guard g(*this);
    const std::string n = TrimLeadingBlanks(name);
    const int i = FindLocked(n);
    if (i >= 0) {
      const DeviceRecord& r = rows_[i];
      if (r.IpAddress != "0.0.0.0" && r.IpAddress != "255.255.255.255") {
        if (IsIpUniqueLocked(n, r.IpAddress)) {
          const bool secured = r.Status == DeviceStatus::OnLineSecured || r.Status == DeviceStatus::OnLineTcpSecured;
          result = secured ? "HTTPS://" : "HTTP://";
          // Only a real IPv4 address goes into a URL; anything else leaves it without one.
          if (ParsesAsIPv4(r.IpAddress)) result += r.IpAddress;
        } else {
          result = "Duplicate IP";
          if (showWarning) fx.Box(str::kDuplicateIp, str::kWarningTitle);
        }
      }
    }
  }
  fx.Run();
  return result;
}

// Returns whether a device of that name exists, even if it already had the status; the listener is
// told only of a real difference. The parent's child counts are left alone, and
// RecountChildDevices brings them back in line.
bool CUIStruct::SetNodeStatus(const std::string& name, std::int32_t status) {
  const std::string n = TrimLeadingBlanks(name);
  bool changed = false;
  bool differs = false;
  {
    Guard g(*this);
    for (int i = 0; i < count_; ++i) {
      DeviceRecord& r = rows_[i];
      if (r.InUse == 1 && r.Name == n && r.Kind != DeviceKind::Folder) {
        // Compared before the assignment below, which would hide the difference.
        differs = differs || r.Status != status;
        r.Status = status;
        changed = true;
      }
    }
  }
  if (differs) StatusChanged();
  return changed;
}

// While the flag is set, DeleteDeviceLocked refuses the row and RenameNode broadcasts the new name
// to open windows.
bool CUIStruct::MarkPropertiesWindowOpen(const std::string& name) {
  const std::string n = TrimLeadingBlanks(name);
  Guard g(*this);
  bool changed = false;
  for (int i = 0; i < count_; ++i) {
    if (rows_[i].InUse == 1 && rows_[i].Name == n) {
      rows_[i].PropertiesWindowOpen = 1;
      changed = true;
    }
  }
  return changed;
}

// Unlike the opening call, this is true only when the flag was set before.
bool CUIStruct::MarkPropertiesWindowClosed(const std::string& name) {
  const std::string n = TrimLeadingBlanks(name);
  Guard g(*this);
  bool changed = false;
  for (int i = 0; i < count_; ++i) {
    if (rows_[i].InUse == 1 && rows_[i].Name == n && rows_[i].PropertiesWindowOpen == 1) {
      rows_[i].PropertiesWindowOpen = 0;
      changed = true;
    }
  }
  return changed;
}

bool CUIStruct::SetNodeExpanded(const std::string& name, bool expanded) {
  const std::string n = TrimLeadingBlanks(name);
  Guard g(*this);
  bool changed = false;
  for (int i = 0; i < count_; ++i) {
    if (rows_[i].InUse == 1 && rows_[i].Name == n) {
      rows_[i].TreeExpanded = expanded ? 1 : 0;
      changed = true;
    }
  }
  return changed;
}

// Any status other than 0 counts as online. A counter stops at 0, so -1 applied to 0 leaves 0. The
// root has no row and is silently passed over, which lets callers adjust a parent without checking
// for it.
void CUIStruct::AdjustChildCountLocked(const std::string& trimmedName, std::int32_t status, int delta) {
  const int i = FindLocked(trimmedName);
  if (i < 0) return;
  std::int32_t& counter = status != 0 ? rows_[i].OnlineChildCount : rows_[i].OfflineChildCount;
  counter = std::max<std::int32_t>(0, counter + delta);
}

void CUIStruct::AdjustChildCount(const std::string& name, std::int32_t status, int delta) {
  Guard g(*this);
  AdjustChildCountLocked(TrimLeadingBlanks(name), status, delta);
}

void CUIStruct::ResetLocked() {
  for (DeviceRecord& r : rows_) r.Reset();
  // Set before the flags are rebuilt, so the scan finds no rows and PollingOptions becomes 0.
  count_ = 0;
  UpdateFamilyFlagsLocked();
}

void CUIStruct::ResetNodes() {
  Guard g(*this);
  ResetLocked();
}

// Hands out the first free row, or the next unused one. It does not mark the row, so the caller
// must reset it and set InUse to 1 under the same lock, or the next call returns it again. A full
// table queues a box and gives -1.
int CUIStruct::TakeFreeRowLocked(Effects& fx) {
  for (int i = 0; i < count_; ++i) {
    if (rows_[i].InUse != 1) return i;
  }
  if (count_ >= kTableRows) {
    fx.Box(str::kLimitReached, str::kErrorTitle);
    return -1;
  }
  // Returns the count before the increment: with 5 rows all in use, row 5 is handed out and count_
  // becomes 6.
  return count_++;
}

// Takes parent and name as given; whether the name is free is a separate question for
// IsNameUnique. The result is 0 only when the table is full.
int CUIStruct::AddFolderNode(const std::string& parent, const std::string& name) {
  Effects fx(*this);
  int result = 0;
  {
    Guard g(*this);
    const int i = TakeFreeRowLocked(fx);
    if (i >= 0) {
      DeviceRecord& r = rows_[i];
      r.Reset();
      r.Name = TrimLeadingBlanks(name);
      r.ParentName = TrimLeadingBlanks(parent);
      r.InUse = 1;
      r.Kind = DeviceKind::Folder;
      r.DetectionType = DetectionType::Local;
      if (LogApplicationEventsOn()) fx.Log(LoadResString(str::kCreatingFolder) + Quoted(r.Name));
      result = 1;
    }
  }
  fx.Run();
  return result;
}

int CUIStruct::AddDeviceNode(const DeviceRecord& record) {
  Effects fx(*this);
  int result = 0;
  {
    Guard g(*this);
    const std::string parent = TrimLeadingBlanks(record.ParentName);
    // Looked up before the new row is filled in. A record that names itself as parent therefore
    // finds no row of its own and goes under the root.
    const int parentKind = KindLocked(parent);
    const int i = TakeFreeRowLocked(fx);
    if (i >= 0) {
      DeviceRecord& r = rows_[i];
      // Child counts, window, tree and logging flags are not copied from the record; they keep the
      // defaults set here.
      r.Reset();
      r.Name = TrimLeadingBlanks(record.Name);
      r.ModelCode = record.ModelCode;
      r.IpMode = record.IpMode;
      r.IpAddress = record.IpAddress;
      r.SubnetMask = record.SubnetMask;
      r.DefaultGateway = record.DefaultGateway;
      r.MacAddress = record.MacAddress;
      r.SoftwareVersion = record.SoftwareVersion;
      r.SerialNumber = record.SerialNumber;
      r.Status = record.Status;
      r.DetectionType = record.DetectionType;
      r.Kind = record.Kind;
      r.CapabilityFlags = record.CapabilityFlags;
      r.InUse = 1;
      r.BootTimeout = kBootTimeoutNotRead;
      // Kinds 1 to 8 can hold children; a missing parent (0) and OtherHardware (9) send the device
      // to the root. The root itself answers as kind 3 and passes, and the count adjustment then
      // finds no row for it.
      if (parentKind >= 1 && parentKind <= 8) {
        r.ParentName = parent;
        AdjustChildCountLocked(parent, record.Status, +1);
      } else {
        r.ParentName = kRootName;
      }
      UpdateFamilyFlagsLocked();
      result = 1;
    }
  }
  fx.Run();
  return result;
}

// Rebuilds the bits from the used rows and overwrites PollingOptions, so a family's bit goes out
// with its last device. It must follow every change of Kind or InUse; ModifyRow and ModifyNode do
// not call it.
void CUIStruct::UpdateFamilyFlagsLocked() {
  std::uint8_t bits = 0;
  for (int i = 0; i < count_; ++i) {
    if (rows_[i].InUse != 1) continue;
    switch (rows_[i].Kind) {
      case DeviceKind::DeviceServer:
      case DeviceKind::DeviceServerSecondLine: bits |= AppSettings::kDeviceServers; break;
      case DeviceKind::AmbrelleDevice: bits |= AppSettings::kAmbrelleDevices; break;
      case DeviceKind::IoLinkMaster: bits |= AppSettings::kIoLinkMasters; break;
      case DeviceKind::ManagedSwitch: bits |= AppSettings::kSwitches; break;
      default: break;
    }
  }
  if (env_.settings) env_.settings->PollingOptions = bits;
}

void CUIStruct::UpdateFamilyFlags() {
  Guard g(*this);
  UpdateFamilyFlagsLocked();
}

// Clears the counts and derives them again from the rows. Each row is compared with every other,
// so the work grows with the square of count_.
void CUIStruct::RecountLocked() {
  for (int i = 0; i < count_; ++i) {
    if (rows_[i].InUse != 1) continue;
    rows_[i].OnlineChildCount = 0;
    rows_[i].OfflineChildCount = 0;
  }
  for (int i = 0; i < count_; ++i) {
    DeviceRecord& parent = rows_[i];
    if (parent.InUse != 1) continue;
    for (int j = 0; j < count_; ++j) {
      const DeviceRecord& child = rows_[j];
      // Only direct children that are not folders count. Three devices of status 0, 1 and 8 below
      // one folder give it 1 offline and 2 online.
      if (child.InUse != 1 || child.Kind == DeviceKind::Folder || child.ParentName != parent.Name) continue;
      if (child.Status == 0) {
        ++parent.OfflineChildCount;
      } else {
        ++parent.OnlineChildCount;
      }
    }
  }
}

void CUIStruct::RecountChildDevices() {
  Guard g(*this);
  RecountLocked();
}

int CUIStruct::MoveNode(const std::string& target, const std::string& node) {
  Effects fx(*this);
  int result = 0;
  {
    Guard g(*this);
    const std::string t = TrimLeadingBlanks(target);
    const std::string n = TrimLeadingBlanks(node);
    const int k = KindLocked(t);
    const int i = FindLocked(n);
    // A target that lies below the node is refused because the move would close a loop of parent
    // links.
    const bool refused =
        k == DeviceKind::Unknown || k == DeviceKind::OtherHardware || IsDescendantLocked(n, t) || i < 0;
    if (!refused) {
      DeviceRecord& r = rows_[i];
      const bool isFolder = r.Kind == DeviceKind::Folder;
      // The move must change something, and folders go only into folders. A managed switch can
      // move into a folder but not below a device server, which takes OtherHardware alone.
      const bool allowed = r.Name != t && r.ParentName != t &&
                           (!IsDeviceKind(k) || r.Kind == DeviceKind::OtherHardware) &&
                           (!isFolder || k == DeviceKind::Folder);
      if (allowed) {
        if (!isFolder) {
          // Done while ParentName still names the old parent; after the assignment below, its
          // count could no longer be reached.
          AdjustChildCountLocked(r.ParentName, r.Status, -1);
          AdjustChildCountLocked(t, r.Status, +1);
        }
        r.ParentName = t;
        result = 1;
        if (LogApplicationEventsOn()) {
          fx.Log(LoadResString(isFolder ? str::kMovingFolder : str::kMovingDevice) + Quoted(n) +
                 LoadResString(str::kMovingAttachments) + Quoted(t));
        }
      }
    }
  }
  fx.Run();
  return result;
}

// Changes the row and the parent links of its children in one pass under the lock, so no reader
// sees a child pointing at the old name. The result is 1 only if a row bore the old name.
int CUIStruct::RenameNode(const std::string& oldName, const std::string& newName) {
  Effects fx(*this);
  int result = 0;
  {
    Guard g(*this);
    const std::string o = TrimLeadingBlanks(oldName);
    const std::string n = TrimLeadingBlanks(newName);
    for (int i = 0; i < count_; ++i) {
      DeviceRecord& r = rows_[i];
      if (r.InUse != 1) continue;
      // Must come before the name test, which skips every row but the renamed one.
      if (r.ParentName == o) r.ParentName = n;
      if (r.Name != o) continue;
      r.Name = n;
      if (r.Kind != DeviceKind::Folder && r.PropertiesWindowOpen != 0) fx.Broadcast("Update the window name");
      // Queued for the first matching row only, so the notes move once.
      if (result == 0) fx.NotesMove(o, n);
      result = 1;
    }
  }
  fx.Run();
  return result;
}

// Removes the named device and, by recursion, the devices attached below it. The result tells only
// of the named row, not of its children. active holds the names on the current path, so each way
// out after the push must pop again.
int CUIStruct::DeleteDeviceLocked(const std::string& name, Effects& fx, std::vector<std::string>& active) {
  // A name already being deleted further up belongs to a cycle of parent links.
  if (std::find(active.begin(), active.end(), name) != active.end()) return 0;
  active.push_back(name);
  int result = 0;
  for (int i = 0; i < count_; ++i) {
    DeviceRecord& r = rows_[i];
    if (r.InUse != 1 || r.Kind == DeviceKind::Folder) continue;
    if (r.Name != name) {
      if (r.ParentName == name) DeleteDeviceLocked(r.Name, fx, active);
      continue;
    }
    if (r.PropertiesWindowOpen != 0) {
      // An open properties window keeps the row in the table; the box and the log line are queued
      // until the lock is released.
      fx.Box(str::kWindowOpenCannotDelete, str::kWarningTitle);
      if (LogApplicationEventsOn()) fx.Log(Quoted(name) + LoadResString(str::kCannotDeleteWindowOpen));
      active.pop_back();
      return 0;
    }
    // Only the flag is cleared, and Name and ParentName stay readable. The lines below need them,
    // and name itself may refer to this very row's Name when the call came from the recursion.
    r.InUse = 0;
    fx.NotesClear(name);
    AdjustChildCountLocked(r.ParentName, r.Status, -1);
    if (LogApplicationEventsOn()) {
      fx.Log(LoadResString(str::kDeletingDevice) + Quoted(name) + LoadResString(str::kFrom) + Quoted(r.ParentName));
    }
    result = 1;
  }
  active.pop_back();
  return result;
}

int CUIStruct::DeleteDeviceNode(const std::string& name) {
  Effects fx(*this);
  int result = 0;
  {
    Guard g(*this);
    std::vector<std::string> active;
    result = DeleteDeviceLocked(TrimLeadingBlanks(name), fx, active);
    // Done once after the whole recursion, since children of other families may have gone too.
    UpdateFamilyFlagsLocked();
  }
  fx.Run();
  return result;
}

// Children are matched by parent name alone, so they are still found after the folder's own row
// has been freed earlier in the pass. For the same reason the root's name removes what hangs below
// it, though the result is then 0 because no row was named so.
int CUIStruct::DeleteFolderLocked(const std::string& name, Effects& fx, std::vector<std::string>& active) {
  if (std::find(active.begin(), active.end(), name) != active.end()) return 0;
  active.push_back(name);
  int result = 0;
  for (int i = 0; i < count_; ++i) {
    DeviceRecord& r = rows_[i];
    if (r.InUse != 1) continue;
    if (r.Kind == DeviceKind::Folder) {
      if (r.Name == name) {
        fx.NotesClear(name);
        r.InUse = 0;
        if (LogApplicationEventsOn()) fx.Log(LoadResString(str::kDeletingFolder) + Quoted(name));
        result = 1;
      } else if (r.ParentName == name) {
        const std::string child = r.Name;
        DeleteFolderLocked(child, fx, active);
        fx.NotesClear(child);
      }
    } else if (r.ParentName == name) {
      // Devices get a path of their own, as it guards against loops among device links only.
      std::vector<std::string> deviceActive;
      DeleteDeviceLocked(r.Name, fx, deviceActive);
    }
  }
  active.pop_back();
  return result;
}

int CUIStruct::DeleteFolderNode(const std::string& name) {
  Effects fx(*this);
  int result = 0;
  {
    Guard g(*this);
    std::vector<std::string> active;
    result = DeleteFolderLocked(TrimLeadingBlanks(name), fx, active);
    UpdateFamilyFlagsLocked();
  }
  fx.Run();
  return result;
}

// The text is built under the lock and the file written after it, so slow storage does not hold up
// the table. Free rows and folders are left out.
bool CUIStruct::ExportDeviceList(const std::string& path) const {
  std::string text =
      "Device Name, Device Model, MAC Address, IP Address, Subnet Mask, Default Gateway, Software Version, "
      "Serial Number, Parent Folder/Device\n";
  {
    Guard g(*this);
    for (int i = 0; i < count_; ++i) {
      const DeviceRecord& r = rows_[i];
      if (r.InUse != 1 || r.Kind == DeviceKind::Folder) continue;
      // Eight fields in the order of the header, with the parent appended below as the ninth
      // column; header and list must change together.
      for (const std::string* field : {&r.Name, &r.ModelCode, &r.MacAddress, &r.IpAddress, &r.SubnetMask,
                                       &r.DefaultGateway, &r.SoftwareVersion, &r.SerialNumber}) {
        text += *field;
        text += ", ";
      }
      text += r.ParentName;
      text += '\n';
    }
  }
  return static_cast<bool>(ini::WriteFileAtomically(path, text));
}

std::pair<int, FamilyLayers> CUIStruct::DispatchTarget(const std::string& name) const {
  // Only the look-up holds the lock; the family operation runs without it.
  Guard g(*this);
  // Kind and layers are copied at one moment, so a later SetFamilyLayers does not alter a call
  // already under way.
  return {KindLocked(TrimLeadingBlanks(name)), families_};
}

// The last three arguments reach only the device-server layer; the other families get just path
// and name.
int CUIStruct::LoadNodeConfiguration(const std::string& path, const std::string& name, int apply,
                                     std::vector<std::string>* selection, std::vector<std::string>* lines) {
  const auto [kind, f] = DispatchTarget(name);
  switch (kind) {
    case DeviceKind::DeviceServer:
    case DeviceKind::DeviceServerSecondLine:
      if (f.deviceServers) return f.deviceServers->LoadConfigFileIntoDevice(path, name, apply, selection, lines);
      break;
    case DeviceKind::ManagedSwitch:
      if (f.switches) return f.switches->LoadSwitchConfiguration(path, name);
      break;
    case DeviceKind::IoLinkMaster:
      if (f.ioLink) return f.ioLink->IOLinkLoadConfiguration(path, name);
      break;
    default: break;
  }
  // A missing node, a kind without this command or an unset layer gives 1 here and in the two save
  // methods, but 0 in RebootNode and RefreshNode.
  return 1;
}

int CUIStruct::SaveNodeConfiguration(const std::string& path, const std::string& name) {
  const auto [kind, f] = DispatchTarget(name);
  switch (kind) {
    case DeviceKind::DeviceServer:
    case DeviceKind::DeviceServerSecondLine:
      // This layer takes the name first and the path second, the reverse of the other two.
      if (f.deviceServers) return f.deviceServers->SaveDeviceConfigToFile(name, path);
      break;
    case DeviceKind::ManagedSwitch:
      if (f.switches) return f.switches->SaveSwitchConfiguration(path, name);
      break;
    case DeviceKind::IoLinkMaster:
      if (f.ioLink) return f.ioLink->IOLinkSaveConfiguration(path, name);
      break;
    default: break;
  }
  return 1;
}

int CUIStruct::SaveNodeDiagnostics(const std::string& path, const std::string& name) {
  const auto [kind, f] = DispatchTarget(name);
  if (kind == DeviceKind::IoLinkMaster && f.ioLink) return f.ioLink->IOLinkSaveDiagnostics(path, name);
  return 1;
}

int CUIStruct::RebootNode(const std::string& name) {
  const auto [kind, f] = DispatchTarget(name);
  switch (kind) {
    case DeviceKind::DeviceServer:
    case DeviceKind::DeviceServerSecondLine:
      if (f.deviceServers) return f.deviceServers->RebootDevice(name);
      break;
    case DeviceKind::ManagedSwitch:
      if (f.switches) return f.switches->RebootSwitch(name);
      break;
    case DeviceKind::IoLinkMaster:
      if (f.ioLink) return f.ioLink->IOLinkReboot(name);
      break;
    default: break;
  }
  return 0;
}

// storedIp is passed on to the device-server layer alone.
int CUIStruct::RefreshNode(const std::string& name, int storedIp) {
  const auto [kind, f] = DispatchTarget(name);
  switch (kind) {
    case DeviceKind::DeviceServer:
    case DeviceKind::DeviceServerSecondLine:
      if (f.deviceServers) return f.deviceServers->RefreshDevice(name, storedIp);
      break;
    case DeviceKind::ManagedSwitch:
      if (f.switches) return f.switches->SwitchRefreshDevice(name);
      break;
    case DeviceKind::AmbrelleDevice:
      if (f.ambrelle) return f.ambrelle->AmbrelleRefreshDevice(name);
      break;
    case DeviceKind::IoLinkMaster:
      if (f.ioLink) return f.ioLink->IOLinkRefreshDevice(name);
      break;
    default: break;
  }
  return 0;
}

// Counts freed rows too, so it is the bound for GetRow and not the number of nodes.
int CUIStruct::GetCount() const {
  Guard g(*this);
  return count_;
}

// Returns a copy. A row below count_ may be free, so the caller checks InUse.
std::optional<DeviceRecord> CUIStruct::GetRow(int index) const {
  Guard g(*this);
  if (index < 0 || index >= count_) return std::nullopt;
  return rows_[index];
}

std::optional<DeviceRecord> CUIStruct::GetNode(const std::string& name) const {
  Guard g(*this);
  const int i = FindLocked(TrimLeadingBlanks(name));
  if (i < 0) return std::nullopt;
  return rows_[i];
}

// Free rows are included, which keeps each position equal to the row's index in the table.
std::vector<DeviceRecord> CUIStruct::Snapshot() const {
  Guard g(*this);
  return std::vector<DeviceRecord>(rows_.begin(), rows_.begin() + count_);
}

// Runs the change under the lock and tells the caller whether the status listener is due. Free
// rows and folders never call for it. The index must already be checked.
bool CUIStruct::ModifyLocked(int index, const std::function<void(DeviceRecord&)>& change) {
  DeviceRecord& r = rows_[index];
  const std::int32_t before = r.Status;
  change(r);
  return r.Status != before && r.InUse == 1 && r.Kind != DeviceKind::Folder;
}

// True means the index was in range, even if the row is free or nothing changed. A change to the
// name or parent is not carried over to other rows or counts.
bool CUIStruct::ModifyRow(int index, const std::function<void(DeviceRecord&)>& change) {
  bool statusChanged = false;
  {
    Guard g(*this);
    if (index < 0 || index >= count_) return false;
    statusChanged = ModifyLocked(index, change);
  }
  if (statusChanged) StatusChanged();
  return true;
}

bool CUIStruct::ModifyNode(const std::string& name, const std::function<void(DeviceRecord&)>& change) {
  bool statusChanged = false;
  {
    Guard g(*this);
    const int i = FindLocked(TrimLeadingBlanks(name));
    if (i < 0) return false;
    statusChanged = ModifyLocked(i, change);
  }
  // Called after the lock is released, so the listener can read the new status from the table.
  if (statusChanged) StatusChanged();
  return true;
}

}  // namespace lh::console
