// What the two detail panes beside the views show for a node: the picture, the summary lines
// and the notes text. The panes themselves only put these into their controls.
#pragma once

#include "core/table/device_record.hpp"

#include <optional>
#include <string>

namespace lh::console {

// The picture for a node: a picture id, the product banner, or nothing.
struct DetailPicture {
  int id = 0;           // 0 with banner false: no picture
  bool banner = false;  // the product banner (folders, the empty selection)
};
DetailPicture ChooseDetailPicture(const std::string& model, const std::string& serial, int kind);

// The tree pane's summary, lines separated by "\r\n"; empty for no record.
std::string DetailSummaryText(const std::optional<DeviceRecord>& row);

inline constexpr const char* kNoNotesText = "Use menu or toolbar to add notes in this area.";
// Stored notes ("$<" line breaks) as the notes box shows them ("\r\n" line breaks).
std::string DetailNotesText(const std::string& stored);

}  // namespace lh::console
