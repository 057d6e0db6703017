// Configuration files from outside: any bytes, read as a .dc or legacy file, converted, and
// taken apart item by item.
#include "core/deviceserver/dc_file.hpp"
#include "core/deviceserver/parameter_table.hpp"
#include "core/files/legacy_converter.hpp"
#include "ini/ini_document.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

using namespace lh::console;

// Parses the fuzzer's bytes as an ini document and runs it through the legacy conversion, then
// feeds each listed section to the line and item helpers. No result is checked: a run fails only
// when a helper crashes or hangs. The two key tables are static, so they are built on the first
// call and shared by later inputs.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const SettingKeyTable general(SettingKeyTable::Which::kGeneral);
  static const SettingKeyTable port(SettingKeyTable::Which::kPort);
  const std::string text(reinterpret_cast<const char*>(data), size);
  const lh::ini::Document doc = lh::ini::Document::Parse(text);

  ConvertLegacyConfig(doc, general, port);

  for (const char* section : {kNetworkSettingsSection, kEmailSettingsSection, kRfc1006SettingsSection,
                              kSecuritySettingsSection, "Port 01 Settings", "Port 32 Settings"}) {
    const lh::ini::SectionRead read = doc.GetSection(section, kConfigSectionBytes);
    const std::string line = SectionEntriesToLine(section, read.entries, false);
    std::string rest = line;
    while (!rest.empty()) {
      // Each pass takes the leading item and cuts it off with one more character for the
      // separator. The cut is clamped because the last item may have nothing after it. A non-empty
      // item shortens rest, so the loop ends.
      const std::string first = FirstQuotedItem(rest);
      if (first.empty()) break;
      const std::string item = first.substr(0, first.find(','));
      PerKeyEntry entry;
      PerKeyEntryFor(item, {line, line, line, line, line}, &entry);
      ItemValue(line, item);
      rest.erase(0, std::min(rest.size(), first.size() + 1));
    }
  }
  for (const char* section : {kCalvorinSettingsSection, kProtocolSettingsSection}) {
    const std::string block =
        BlockLineFromSection(SectionEntriesToLine(section, doc.GetSection(section, kConfigSectionBytes).entries, true));
    CalvorinSectionBody(block);
    ProtocolSectionBody(block);
  }
  std::string entry = text.substr(0, 200);
  FixConfigKeys(entry);
  ProposeConvertedName(text.substr(0, 300));
  return 0;
}
