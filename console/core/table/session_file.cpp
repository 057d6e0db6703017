/*
 * Converts the device table to and from fixed-size little-endian records and moves whole sessions
 * between memory and disk. A load turns the file's bytes into a scratch vector through
 * ParseSessionFile and one of the two decoders, and InstallRowsLocked then moves that vector into
 * the table. A save goes the other way: WriteSessionFile encodes the rows under the table's Guard
 * and writes the file once the Guard is released. SaveSession, StartNewSession and ReplaceSession
 * take saveMutex_ before any Guard and hold it throughout, so their backup and save steps cannot
 * interleave.
 */
#include "core/table/session_file.hpp"

#include "core/files/app_settings.hpp"
#include "core/files/profile_file.hpp"
#include "core/table/device_table.hpp"
#include "ini/atomic_file.hpp"
#include "lh_byte_order.hpp"

#include <cstring>
#include <filesystem>
#include <functional>
#include <unordered_set>

namespace lh::console {
namespace {

// Field offsets and sizes of the 712-byte record.
struct TextField {
  std::size_t offset, size;
};
constexpr TextField kName{0, 128};
constexpr TextField kModelCode{128, 32};
constexpr std::size_t kIpModeAt = 160;
constexpr TextField kIpAddress{164, 20};
constexpr TextField kSubnetMask{184, 20};
constexpr TextField kDefaultGateway{204, 20};
constexpr TextField kMacAddress{224, 20};
constexpr TextField kSoftwareVersion{244, 64};
constexpr TextField kSerialNumber{308, 20};
// Bytes 328 to 543, between the serial number and this field, belong to no field here, nor do the
// last 8 bytes of the record. Encoding leaves them zero and decoding ignores them.
constexpr std::size_t kStatusAt = 544;
constexpr std::size_t kBootTimeoutAt = 548;
constexpr TextField kParentName{552, 128};
constexpr std::size_t kKindAt = 680;
constexpr std::size_t kNetworkTopologyAt = 684;
constexpr std::size_t kDetectionTypeAt = 688;
constexpr std::size_t kTreeExpandedAt = 692;
constexpr std::size_t kWatchForLoggingAt = 696;
constexpr std::size_t kCapabilityFlagsAt = 700;

// The 456-byte legacy record.
constexpr TextField kLegacyName{0, 128};
// The model code takes 20 bytes here against 32 in the current record, which moves the fields
// after it forward by 12: the IP mode sits at 148 instead of 160.
constexpr TextField kLegacyModelCode{128, 20};
constexpr std::size_t kLegacyIpModeAt = 148;
constexpr TextField kLegacyIpAddress{152, 20};
constexpr TextField kLegacySubnetMask{172, 20};
constexpr TextField kLegacyDefaultGateway{192, 20};
constexpr TextField kLegacyMacAddress{212, 20};
constexpr TextField kLegacySoftwareVersion{232, 64};
constexpr std::size_t kLegacyStatusAt = 296;
constexpr TextField kLegacyParentName{300, 128};
constexpr std::size_t kLegacyFolderFlagAt = 428;
constexpr std::size_t kLegacyDetectionTypeAt = 432;
constexpr std::size_t kLegacyWatchForLoggingAt = 440;
constexpr std::size_t kLegacyCapabilityFlagsAt = 444;

// The longest texts that PutText keeps whole in the 32-byte model code and 64-byte software
// version fields, leaving one byte for the terminating zero. Change them together with the field
// sizes.
constexpr std::size_t kModelCodeRoom = 31;
constexpr std::size_t kSoftwareVersionRoom = 63;

std::int32_t GetInt32(const std::uint8_t* p) { return static_cast<std::int32_t>(lh::GetLe32(p)); }

void PutInt32(std::uint8_t* p, std::int32_t value) { lh::PutLe32(p, static_cast<std::uint32_t>(value)); }

// The search for the zero stops at the field's end, so a field filled to its last byte yields all
// f.size characters instead of running on into the next field.
std::string GetText(const std::uint8_t* record, TextField f) {
  const auto* begin = reinterpret_cast<const char*>(record + f.offset);
  const void* zero = std::memchr(begin, 0, f.size);
  const std::size_t n = zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - begin) : f.size;
  return std::string(begin, n);
}

// Expects a record that is already zeroed, because it writes no terminator itself. A 130-character
// name in the 128-byte field copies 127 bytes, and byte 127 stays zero.
void PutText(std::uint8_t* record, TextField f, const std::string& text) {
  // Room for the terminating zero; the rest of the field stays zero.
  const std::size_t n = std::min(text.size(), f.size - 1);
  std::memcpy(record + f.offset, text.data(), n);
}

std::string Describe(std::size_t size, std::size_t recordSize) {
  return "the file holds " + std::to_string(size) + " bytes, which is not a whole number of " +
         std::to_string(recordSize) + "-byte records followed by their count";
}

}  // namespace

SessionRecord EncodeSessionRecord(const DeviceRecord& row) {
  // The empty braces zero all 712 bytes. PutText relies on this for its terminators, and the
  // unused gaps get a fixed content.
  SessionRecord rec{};
  PutText(rec.data(), kName, row.Name);
  PutText(rec.data(), kModelCode, row.ModelCode);
  PutInt32(rec.data() + kIpModeAt, row.IpMode);
  PutText(rec.data(), kIpAddress, row.IpAddress);
  PutText(rec.data(), kSubnetMask, row.SubnetMask);
  PutText(rec.data(), kDefaultGateway, row.DefaultGateway);
  PutText(rec.data(), kMacAddress, row.MacAddress);
  PutText(rec.data(), kSoftwareVersion, row.SoftwareVersion);
  PutText(rec.data(), kSerialNumber, row.SerialNumber);
  PutInt32(rec.data() + kStatusAt, row.Status);
  PutInt32(rec.data() + kBootTimeoutAt, row.BootTimeout);
  PutText(rec.data(), kParentName, row.ParentName);
  PutInt32(rec.data() + kKindAt, row.Kind);
  PutInt32(rec.data() + kNetworkTopologyAt, row.NetworkTopology);
  PutInt32(rec.data() + kDetectionTypeAt, row.DetectionType);
  PutInt32(rec.data() + kTreeExpandedAt, row.TreeExpanded);
  PutInt32(rec.data() + kWatchForLoggingAt, row.WatchForLogging);
  PutInt32(rec.data() + kCapabilityFlagsAt, row.CapabilityFlags);
  return rec;
}

DeviceRecord DecodeSessionRecord(const std::uint8_t* rec) {
  DeviceRecord r;
  // Name and ParentName are trimmed alike, so a parent saved with leading blanks still equals the
  // ParentName of its children.
  r.Name = TrimLeadingBlanks(GetText(rec, kName));
  r.ModelCode = GetText(rec, kModelCode);
  r.IpMode = GetInt32(rec + kIpModeAt);
  r.IpAddress = GetText(rec, kIpAddress);
  r.SubnetMask = GetText(rec, kSubnetMask);
  r.DefaultGateway = GetText(rec, kDefaultGateway);
  r.MacAddress = GetText(rec, kMacAddress);
  r.SoftwareVersion = GetText(rec, kSoftwareVersion);
  r.SerialNumber = GetText(rec, kSerialNumber);
  r.Status = GetInt32(rec + kStatusAt);
  // The file stores an int32 but the row keeps only its low byte: 300 becomes 44 and -1 becomes
  // 255. CapabilityFlags below is narrowed the same way.
  r.BootTimeout = static_cast<std::uint8_t>(GetInt32(rec + kBootTimeoutAt) & 0xFF);
  r.ParentName = TrimLeadingBlanks(GetText(rec, kParentName));
  r.Kind = GetInt32(rec + kKindAt);
  r.NetworkTopology = GetInt32(rec + kNetworkTopologyAt);
  r.DetectionType = GetInt32(rec + kDetectionTypeAt);
  r.TreeExpanded = GetInt32(rec + kTreeExpandedAt);
  r.WatchForLogging = GetInt32(rec + kWatchForLoggingAt);
  r.CapabilityFlags = static_cast<std::uint8_t>(GetInt32(rec + kCapabilityFlagsAt) & 0xFF);
  // These four values are not in the file. They describe the running table, so each loaded row
  // starts in use, with no properties window open and no children counted.
  r.InUse = 1;
  r.PropertiesWindowOpen = 0;
  r.OnlineChildCount = 0;
  r.OfflineChildCount = 0;
  return r;
}

DeviceRecord DecodeLegacySessionRecord(const std::uint8_t* rec, std::string_view secondLinePrefix) {
  DeviceRecord r;
  r.Name = TrimLeadingBlanks(GetText(rec, kLegacyName));
  r.ModelCode = GetText(rec, kLegacyModelCode);
  r.IpMode = GetInt32(rec + kLegacyIpModeAt);
  r.IpAddress = GetText(rec, kLegacyIpAddress);
  r.SubnetMask = GetText(rec, kLegacySubnetMask);
  r.DefaultGateway = GetText(rec, kLegacyDefaultGateway);
  r.MacAddress = GetText(rec, kLegacyMacAddress);
  r.SoftwareVersion = GetText(rec, kLegacySoftwareVersion);
  r.Status = GetInt32(rec + kLegacyStatusAt);
  r.ParentName = TrimLeadingBlanks(GetText(rec, kLegacyParentName));
  r.DetectionType = GetInt32(rec + kLegacyDetectionTypeAt);
  r.WatchForLogging = GetInt32(rec + kLegacyWatchForLoggingAt);
  // Reading one byte gives the low byte of a little-endian int32, the same part that the current
  // format's decoder keeps.
  r.CapabilityFlags = rec[kLegacyCapabilityFlagsAt];
  // The legacy record has no kind, so it is derived. The folder flag wins over the model code. The
  // prefix must be tested for being empty, because every model code begins with an empty prefix
  // and each device would otherwise become a second-line one.
  if (GetInt32(rec + kLegacyFolderFlagAt) != 0) {
    r.Kind = DeviceKind::Folder;
  } else if (!secondLinePrefix.empty() &&
             std::string_view(r.ModelCode).substr(0, secondLinePrefix.size()) == secondLinePrefix) {
    r.Kind = DeviceKind::DeviceServerSecondLine;
  } else {
    r.Kind = DeviceKind::DeviceServer;
  }
  // The legacy decoder has no source for the serial number, topology, tree state or boot timeout,
  // so they get fixed starting values here.
  r.SerialNumber.clear();
  r.NetworkTopology = 0;
  r.TreeExpanded = 0;
  r.PropertiesWindowOpen = 0;
  r.OnlineChildCount = 0;
  r.OfflineChildCount = 0;
  r.BootTimeout = kBootTimeoutNotRead;
  r.InUse = 1;
  return r;
}

bool ParseSessionFile(std::string_view bytes, std::size_t recordSize, std::vector<DeviceRecord>* rows,
                      std::string* error, std::string_view secondLinePrefix) {
  // Cleared first, so each failure returns an empty vector and never a partly filled one. Both
  // rows and error are written without a null check and must be given.
  rows->clear();
  if (bytes.size() < 4) {
    *error = "the file is too short to hold a record count (" + std::to_string(bytes.size()) + " bytes)";
    return false;
  }
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  // The count is the last four bytes, not a header. With three 712-byte records the file is 2140
  // bytes long and the count starts at offset 2136.
  const std::int32_t count = GetInt32(data + bytes.size() - 4);
  if (count < 0 || count > kMaxSessionRecords) {
    *error = "the record count " + std::to_string(count) + " is outside 0 to " + std::to_string(kMaxSessionRecords);
    return false;
  }
  // The size must match exactly, so both a truncated file and trailing bytes are refused. The
  // range check has to come first: it keeps a negative count out of the unsigned cast and the
  // product small.
  if (bytes.size() - 4 != static_cast<std::size_t>(count) * recordSize) {
    *error = Describe(bytes.size(), recordSize) + " (the count says " + std::to_string(count) + ")";
    return false;
  }
  rows->reserve(static_cast<std::size_t>(count));
  // Holds the names as decoded, after trimming, so "A" and "  A" count as a repeat. Two records
  // with empty names are a repeat as well.
  std::unordered_set<std::string> names;
  for (std::int32_t i = 0; i < count; ++i) {
    const std::uint8_t* rec = data + static_cast<std::size_t>(i) * recordSize;
    // A size other than the legacy one selects the current decoder, so callers must pass one of
    // the two record size constants.
    rows->push_back(recordSize == kLegacySessionRecordSize ? DecodeLegacySessionRecord(rec, secondLinePrefix)
                                                           : DecodeSessionRecord(rec));
    // Names are the table's keys: a second row of one name would make every lookup ambiguous.
    if (!names.insert(rows->back().Name).second) {
      *error = "record " + std::to_string(i + 1) + " repeats the name \"" + rows->back().Name +
               "\"; the names of a session must be unique";
      rows->clear();
      return false;
    }
  }
  return true;
}

namespace {

// The shared body of both loads. It calls install only after the whole file has parsed, then
// returns 1; otherwise it returns 0 and puts the reason in error, which may be null.
int LoadInto(CUIStruct& table, const std::string& path, std::size_t recordSize, std::string_view secondLinePrefix,
             std::string* error, const std::function<void(std::vector<DeviceRecord>&)>& install) {
  std::string bytes;
  bool missing = false;
  std::string why;
  // The largest session the format allows: the count's limit of records and the count.
  const std::size_t limit = static_cast<std::size_t>(kMaxSessionRecords) * recordSize + 4;
  // For the current format the limit comes to 512 * 712 + 4 = 364548 bytes. A missing file is
  // reported apart from the read result because it gets its own wording.
  ini::FileResult read = ini::ReadWholeFile(path, &bytes, &missing, limit);
  if (!read || missing) {
    why = missing ? "cannot open " + path + ": no such file" : read.message;
  } else {
    std::vector<DeviceRecord> rows;
    if (ParseSessionFile(bytes, recordSize, &rows, &why, secondLinePrefix)) {
      install(rows);
      return 1;
    }
    why = path + ": " + why;
  }
  if (error) *error = why;
  return 0;
}

}  // namespace

// The caller must hold the Guard. The rows are moved out of the vector, so it is of no use
// afterwards. Parsing has already capped their number at kMaxSessionRecords. The recount and the
// family flags come last, when rows_ and count_ both describe the new session.
void CUIStruct::InstallRowsLocked(std::vector<DeviceRecord>& rows) {
  ResetLocked();
  for (std::size_t i = 0; i < rows.size(); ++i) rows_[i] = std::move(rows[i]);
  count_ = static_cast<int>(rows.size());
  RecountLocked();
  UpdateFamilyFlagsLocked();
}

int CUIStruct::LoadSession(const std::string& path, std::string* error) {
  // The file is read and checked before the table is touched: a bad file leaves it as it was.
  return LoadInto(*this, path, kSessionRecordSize, {}, error, [this](std::vector<DeviceRecord>& rows) {
    // The lock is taken only inside the callback, so a slow disk does not hold up other users of
    // the table.
    Guard g(*this);
    InstallRowsLocked(rows);
  });
}

int CUIStruct::ImportLegacySession(const std::string& path, std::string* error) {
  std::string prefix;
  {
    // The prefix is copied out under the lock because env_ is shared, and the lock is dropped
    // again before the file is read.
    Guard g(*this);
    prefix = env_.secondLinePrefix;
  }
  return LoadInto(*this, path, kLegacySessionRecordSize, prefix, error, [this](std::vector<DeviceRecord>& rows) {
    Guard g(*this);
    InstallRowsLocked(rows);
  });
}

namespace {

// A configured backup path wins. Otherwise the backup goes into the default session's own
// directory under kBackupSessionName.
std::string BackupPathOf(const TableEnvironment& env) {
  if (!env.backupSessionPath.empty()) return env.backupSessionPath;
  return (std::filesystem::path(env.defaultSessionPath).parent_path() / kBackupSessionName).string();
}

}  // namespace

int CUIStruct::SaveSession(const std::string& path, std::string* error) {
  std::lock_guard<std::mutex> oneSave(saveMutex_);
  TableEnvironment env;
  {
    Guard g(*this);
    env = env_;
  }
  // A backup is made only when the target is the default session itself, compared as text, and the
  // setting asks for it. Saving under another name makes none.
  if (!env.defaultSessionPath.empty() && path == env.defaultSessionPath && env.settings &&
      env.settings->SaveBackupCopy != 0) {
    const std::string backup = BackupPathOf(env);
    // The previous default session is copied, not moved: should the new save fail, the
    // default session is still there beside its backup.
    std::string previous;
    bool missing = false;
    ini::FileIdentity read;
    // A session without rows consists of the four-byte count alone, which is why the test below
    // asks for more than 4 bytes.
    const std::size_t limit = static_cast<std::size_t>(kMaxSessionRecords) * kSessionRecordSize + 4;
    // An empty session is never worth a backup: it would only replace the one there is (a
    // new session leaves the default session empty and the session it replaced as backup).
    // The copy is no more open to others than the session it copies.
    if (ini::ReadWholeFile(path, &previous, &missing, limit, &read) && !missing && previous.size() > 4) {
      // The mask keeps only the permission bits of the mode: 0100640 becomes 0640. The save that
      // follows does not depend on this result.
      ini::WriteFileAtomically(backup, previous, static_cast<int>(read.mode & 0777));
      if (env.notesFile) env.notesFile->ExportNotes(backup);
    }
  }
  return WriteSessionFile(path, error);
}

// The old rows must reach the backup before ResetNodes drops them. If that backup fails, the
// default session file is not overwritten, so the last saved state stays on disk. Without a
// default path the table is only cleared and the result is 1.
int CUIStruct::StartNewSession(std::string* error) {
  std::lock_guard<std::mutex> oneSave(saveMutex_);
  TableEnvironment env;
  {
    Guard g(*this);
    env = env_;
  }
  int result = 1;
  if (!env.defaultSessionPath.empty()) {
    const std::string backup = BackupPathOf(env);
    result = WriteSessionFile(backup, error);
    if (result != 0 && env.notesFile) env.notesFile->ExportNotes(backup);
  }
  ResetNodes();
  if (!env.defaultSessionPath.empty() && result != 0) {
    result = WriteSessionFile(env.defaultSessionPath, error);
  }
  return result;
}

// The load callback runs with saveMutex_ held, and a std::mutex cannot be locked twice by one
// thread. The callback must therefore not call SaveSession, StartNewSession or ReplaceSession;
// LoadSession and ImportLegacySession take only the Guard.
int CUIStruct::ReplaceSession(const std::function<int()>& load, std::string* error, std::string* keptAt) {
  std::lock_guard<std::mutex> oneSave(saveMutex_);
  TableEnvironment env;
  {
    Guard g(*this);
    env = env_;
  }
  bool kept = true;
  // An empty table is not backed up, which leaves an earlier backup in place. kept then stays
  // true, since there was nothing to lose.
  if (!env.defaultSessionPath.empty() && GetCount() > 0) {
    const std::string backup = BackupPathOf(env);
    kept = WriteSessionFile(backup, error) != 0;
    if (kept && env.notesFile) env.notesFile->ExportNotes(backup);
    if (kept && keptAt) *keptAt = backup;
  }
  ResetNodes();
  const int loaded = load();
  // The default session is rewritten only when the load succeeded and the old rows were kept. The
  // return value speaks for the load alone; a failure of this write shows only in error.
  if (loaded != 0 && kept && !env.defaultSessionPath.empty()) WriteSessionFile(env.defaultSessionPath, error);
  return loaded;
}

// Leaves saveMutex_ to its callers, which already hold it; locking it here would lock it twice.
// The Guard covers only the encoding, so the disk write does not block the table.
int CUIStruct::WriteSessionFile(const std::string& path, std::string* error) {
  std::string bytes;
  std::int32_t written = 0;
  {
    Guard g(*this);
    bytes.reserve(static_cast<std::size_t>(count_) * kSessionRecordSize + 4);
    for (int i = 0; i < count_; ++i) {
      // A reference, not a copy: the two cuts below shorten the table's own row, so memory and
      // file hold the same text after a save.
      DeviceRecord& r = rows_[i];
      if (r.InUse != 1) continue;
      if (r.ModelCode.size() > kModelCodeRoom) r.ModelCode.resize(kModelCodeRoom);
      if (r.SoftwareVersion.size() > kSoftwareVersionRoom) r.SoftwareVersion.resize(kSoftwareVersionRoom);
      const SessionRecord rec = EncodeSessionRecord(r);
      bytes.append(reinterpret_cast<const char*>(rec.data()), rec.size());
      ++written;
    }
  }
  // The count can only be appended now, because rows not in use were skipped and written may be
  // smaller than count_.
  std::uint8_t tail[4];
  PutInt32(tail, written);
  bytes.append(reinterpret_cast<const char*>(tail), sizeof tail);
  const ini::FileResult r = ini::WriteFileAtomically(path, bytes);
  if (!r) {
    if (error) *error = r.message;
    return 0;
  }
  return 1;
}

}  // namespace lh::console
