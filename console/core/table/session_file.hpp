// Session files: `.lhsx` (712-byte records, then an int32 count) and the legacy `.lhs`
// (456-byte records, then an int32 count), little-endian. The table operations that read and
// write them are CUIStruct::LoadSession, ImportLegacySession and SaveSession.
#pragma once

#include "core/table/device_record.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lh::console {

inline constexpr std::size_t kSessionRecordSize = 712;
inline constexpr std::size_t kLegacySessionRecordSize = 456;
inline constexpr std::int32_t kMaxSessionRecords = 512;

inline constexpr const char* kDefaultSessionName = "LTHDDefSes.lhsx";
inline constexpr const char* kBackupSessionName = "LTHDDefSes_Backup.lhsx";

using SessionRecord = std::array<std::uint8_t, kSessionRecordSize>;

// Builds the 712-byte record of a row: every text cut to its field less one byte, the rest
// zero. (The table cuts ModelCode and SoftwareVersion in the row itself before this.)
SessionRecord EncodeSessionRecord(const DeviceRecord& row);
// The row a record stands for: texts up to their first zero, names without leading blanks,
// InUse 1, PropertiesWindowOpen and both child counts 0.
DeviceRecord DecodeSessionRecord(const std::uint8_t* record);
// A legacy record; `secondLinePrefix` decides kind 2 (empty: never).
DeviceRecord DecodeLegacySessionRecord(const std::uint8_t* record, std::string_view secondLinePrefix);

// Splits a whole file into its records after checking size and count. On failure the result
// is false and *error says why.
bool ParseSessionFile(std::string_view bytes, std::size_t recordSize, std::vector<DeviceRecord>* rows,
                      std::string* error, std::string_view secondLinePrefix = {});

}  // namespace lh::console
