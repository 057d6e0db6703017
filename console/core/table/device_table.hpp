// The console's one device table: 512 rows of DeviceRecord linked into a tree by name.
//
// One lock guards the rows for the length of each table operation. What an operation causes
// outside the table (message boxes, event-log entries, notes writes, broadcasts) is collected
// while the lock is held and run after it is released, so a slow disk or a modal box never
// holds up another thread's lookup. The per-device dispatch looks up the kind under the lock
// and calls the family layer without it; family layers call back into the table freely.
#pragma once

#include "core/table/device_record.hpp"
#include "core/table/family_layers.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace lh::console {

class AppSettings;
class CProfileFile;
class MessageBoxService;
class WindowBroadcaster;

inline constexpr int kTableRows = 512;
inline constexpr const char* kRootName = "ROOT";

// What the table reaches outside itself. A null pointer drops that effect.
struct TableEnvironment {
  AppSettings* settings = nullptr;
  CProfileFile* eventLog = nullptr;
  CProfileFile* notesFile = nullptr;
  MessageBoxService* boxes = nullptr;
  WindowBroadcaster* broadcaster = nullptr;
  // Full path of the default session LTHDDefSes.lhsx; a save to it rotates the backup.
  std::string defaultSessionPath;
  // Full path of LTHDDefSes_Backup.lhsx.
  std::string backupSessionPath;
  // Model codes of the device servers' second hardware line begin with this (legacy import).
  std::string secondLinePrefix;
};

class CUIStruct {
 public:
  CUIStruct();
  virtual ~CUIStruct();
  CUIStruct(const CUIStruct&) = delete;
  CUIStruct& operator=(const CUIStruct&) = delete;

  // Set before other threads use the table.
  void SetEnvironment(TableEnvironment env);
  void SetFamilyLayers(FamilyLayers layers);
  // Told, on the thread that made it and after the lock is released, whenever an operation
  // changed the status of a device (SetNodeStatus, ModifyRow, ModifyNode): the views follow
  // the table through it. It must not call back into the table. Once this returns with a new
  // listener (or none), the old one is no longer running and is not called again.
  void SetStatusListener(std::function<void()> listener);

  // Queries. Names lose their leading blanks and compare exactly.
  int FindNodeIndex(const std::string& name) const;
  int FindNodeIndexByMac(const std::string& mac) const;
  int GetNodeKind(const std::string& name) const;
  int GetNodeStatus(const std::string& name) const;
  std::string GetNodeModel(const std::string& name) const;
  std::string GetNodeSerialNumber(const std::string& name) const;
  std::string GetNodeParent(const std::string& name) const;
  bool IsFolder(const std::string& name) const;
  bool IsDeviceServer(const std::string& name) const;
  bool IsSwitch(const std::string& name) const;
  bool IsIOLinkMaster(const std::string& name) const;
  bool IsPropertiesWindowOpen(const std::string& name) const;
  bool IsNameUnique(const std::string& name) const;
  bool IsSerialNumberUnique(const std::string& serial) const;
  bool IsMacUnique(const std::string& mac);
  bool IsIpUnique(const std::string& name, const std::string& ip) const;
  bool IsDescendantNode(const std::string& ancestor, const std::string& node) const;
  std::string GetNodeBaseUrl(const std::string& name, bool showWarning) const;

  // Single fields; true when at least one row of the name changed.
  bool SetNodeStatus(const std::string& name, std::int32_t status);
  bool MarkPropertiesWindowOpen(const std::string& name);
  bool MarkPropertiesWindowClosed(const std::string& name);
  bool SetNodeExpanded(const std::string& name, bool expanded);
  void AdjustChildCount(const std::string& name, std::int32_t status, int delta);

  // Structure changes.
  void ResetNodes();
  int AddFolderNode(const std::string& parent, const std::string& name);
  int AddDeviceNode(const DeviceRecord& record);
  int MoveNode(const std::string& target, const std::string& node);
  int RenameNode(const std::string& oldName, const std::string& newName);
  int DeleteDeviceNode(const std::string& name);
  int DeleteFolderNode(const std::string& name);
  void RecountChildDevices();
  void UpdateFamilyFlags();

  // Session files (session_file.cpp). On failure the table is left as it was and *error,
  // when given, says why.
  int LoadSession(const std::string& path, std::string* error = nullptr);
  int ImportLegacySession(const std::string& path, std::string* error = nullptr);
  int SaveSession(const std::string& path, std::string* error = nullptr);
  // Empties the table for a new session after keeping the session it held, with its notes,
  // as the backup of the default session; the default session file is written empty at once,
  // so no later save turns the session it replaced into the backup. 0 when the backup could
  // not be written (the table is emptied all the same).
  int StartNewSession(std::string* error = nullptr);
  // Replaces the session as an import does: the session the table holds is kept, with its
  // notes, as the backup of the default session (unless it is empty); the table is emptied and
  // load fills it (non-zero on success, the notes imported with it); after a success the
  // default session file is written at once, so that no later save pairs the replaced session
  // with the imported notes. load's result. *keptAt, when given, is the file the replaced
  // session was kept in (empty when there was none to keep or it could not be written).
  int ReplaceSession(const std::function<int()>& load, std::string* error = nullptr, std::string* keptAt = nullptr);

  bool ExportDeviceList(const std::string& path) const;

  // Per-family dispatch; the default result when the name or its kind has no family entry.
  int LoadNodeConfiguration(const std::string& path, const std::string& name, int apply = 1,
                            std::vector<std::string>* selection = nullptr, std::vector<std::string>* lines = nullptr);
  int SaveNodeConfiguration(const std::string& path, const std::string& name);
  int SaveNodeDiagnostics(const std::string& path, const std::string& name);
  int RebootNode(const std::string& name);
  int RefreshNode(const std::string& name, int storedIp = 0);

  // Row access for the views, the family layers and the properties window.
  int GetCount() const;
  std::optional<DeviceRecord> GetRow(int index) const;
  std::optional<DeviceRecord> GetNode(const std::string& name) const;
  // Copies of the rows below Count (free rows included).
  std::vector<DeviceRecord> Snapshot() const;
  // Runs `change` on the row under the table's lock; it must not call back into the table.
  // False when there is no such row (index below Count, or the row of name).
  bool ModifyRow(int index, const std::function<void(DeviceRecord&)>& change);
  bool ModifyNode(const std::string& name, const std::function<void(DeviceRecord&)>& change);

 private:
  class Effects;
  // The table's lock; a thread that calls back into the table while holding it (from a
  // ModifyRow callback) is stopped at once instead of deadlocking.
  class Guard {
   public:
    explicit Guard(const CUIStruct& table) : table_(table) {
      if (table_.owner_.load() == std::this_thread::get_id()) Reentered();
      table_.mutex_.lock();
      table_.owner_ = std::this_thread::get_id();
    }
    ~Guard() {
      table_.owner_ = std::thread::id();
      table_.mutex_.unlock();
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

   private:
    [[noreturn]] static void Reentered();
    const CUIStruct& table_;
  };

  // The *Locked forms expect the lock to be held.
  int FindLocked(const std::string& trimmedName) const;
  int KindLocked(const std::string& trimmedName) const;
  bool IsIpUniqueLocked(const std::string& trimmedName, const std::string& ip) const;
  bool IsDescendantLocked(const std::string& ancestor, const std::string& node) const;
  void AdjustChildCountLocked(const std::string& trimmedName, std::int32_t status, int delta);
  int TakeFreeRowLocked(Effects& fx);
  void ResetLocked();
  void RecountLocked();
  void UpdateFamilyFlagsLocked();
  int DeleteDeviceLocked(const std::string& name, Effects& fx, std::vector<std::string>& active);
  int DeleteFolderLocked(const std::string& name, Effects& fx, std::vector<std::string>& active);
  bool LogApplicationEventsOn() const;
  std::pair<int, FamilyLayers> DispatchTarget(const std::string& name) const;
  void InstallRowsLocked(std::vector<DeviceRecord>& rows);
  // The table's rows in use into a session file, replacing it; no backup.
  int WriteSessionFile(const std::string& path, std::string* error);
  void StatusChanged();
  bool ModifyLocked(int index, const std::function<void(DeviceRecord&)>& change);

  mutable std::mutex mutex_;
  mutable std::atomic<std::thread::id> owner_{};
  std::vector<DeviceRecord> rows_;
  int count_ = 0;
  TableEnvironment env_;
  FamilyLayers families_;
  std::mutex saveMutex_;  // one session save at a time
  std::mutex listenerMutex_;
  std::function<void()> statusListener_;
};

// Leading blanks removed, as every table operation does with names.
std::string TrimLeadingBlanks(const std::string& name);

}  // namespace lh::console
