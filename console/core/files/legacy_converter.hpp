// The converter of legacy per-key configuration files (.kyc, per-key .dc) into the block
// form that new-style firmware takes: a "[Calvorin Settings]" section holding the device's own
// section headers and keys, mapped from the old display names by two key tables.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace lh::ini {
class Document;
}

namespace lh::console {

// Group: section of the per-key file ("%02d" for the port); Item: key there ("%02d" in the
// per-port RFC1006 rows); Section: section of the new form ("PORT_%d" per port); Key: its key.
struct SettingKeyRow {
  std::string Group;
  std::string Item;
  std::string Section;
  std::string Key;
};

// One key table, built from its built-in rows when constructed; ends with a "***" row.
class SettingKeyTable {
 public:
  enum class Which { kGeneral, kPort };
  explicit SettingKeyTable(Which which);
  const std::vector<SettingKeyRow>& Rows() const { return rows_; }
  // Rows before the end row.
  std::size_t Count() const { return rows_.size() - 1; }

 private:
  std::vector<SettingKeyRow> rows_;
};

inline constexpr const char* kKeyTableEnd = "***";
inline constexpr const char* kNotFoundValue = "Not-Found";

enum class ConvertStatus {
  kOk,
  kIncompleteData,      // a path is empty
  kSourceOpenFailed,    // the source cannot be read
  kTargetCreateFailed,  // the target cannot be written
  kInvalidSource,       // no per-key section, or already in the block form
};

// The string-table text that tells the user the outcome.
int ConvertStatusStringId(ConvertStatus status);

struct ConversionResult {
  ConvertStatus status = ConvertStatus::kOk;
  std::string text;  // the converted file when the status is kOk
};

// The conversion itself, on a parsed source file.
ConversionResult ConvertLegacyConfig(const ini::Document& source, const SettingKeyTable& general,
                                     const SettingKeyTable& port);

// Reads the source, converts it and writes the target in one replacement.
ConvertStatus ConvertLegacyConfigFile(const std::string& sourcePath, const std::string& targetPath,
                                      const SettingKeyTable& general, const SettingKeyTable& port);

// The target name proposed for a chosen source: its folder, the file name without ".dc" or
// ".kyc" (other names with every "." turned into "_"), and "-CONVERTED.dc".
std::string ProposeConvertedName(std::string_view sourcePath);

// Fills "%02d" and "%d" in a key-table format with the port number.
std::string FillPortFormat(std::string_view format, int port);

}  // namespace lh::console
