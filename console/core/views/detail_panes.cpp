/*
 * Works out a node's picture, summary and notes as plain values, without shared state, so each
 * function depends on its arguments and the fixed model tables alone.
 */
#include "core/views/detail_panes.hpp"

#include "core/table/model_tables.hpp"

namespace lh::console {

DetailPicture ChooseDetailPicture(const std::string& model, const std::string& serial, int kind) {
  // An unknown model and a known one without a picture both arrive as id 0 and get the same
  // fallback for their kind.
  const auto pick = [](int id, int fallback) { return DetailPicture{id != 0 ? id : fallback, false}; };
  switch (kind) {
    case DeviceKind::DeviceServer:
    case DeviceKind::DeviceServerSecondLine: {
      const ModelRow* row = FindModelRow(model);
      return pick(row ? row->FrontPicture : 0, picture::kDeviceServerGeneral);
    }
    case DeviceKind::ManagedSwitch:
    case DeviceKind::UnmanagedSwitch: {
      const SwitchModelRow* row = FindSwitchModelRow(model);
      return pick(row ? row->FrontPicture : 0, picture::kSwitchDefault);
    }
    case DeviceKind::OtherSwitch:
    case DeviceKind::OtherHardware: return {picture::kOtherHardware, false};
    case DeviceKind::AmbrelleDevice: {
      const ModelRow* row = FindAmbrelleModelRow(model);
      return pick(row ? row->FrontPicture : 0, picture::kAmbrelleDefault);
    }
    case DeviceKind::IoLinkMaster: {
      const IoLinkModelRow* row = FindIoLinkModelRow(model, serial);
      return pick(row ? row->FrontPicture : 0, picture::kIoLinkDefault);
    }
    // Folders and unlisted kinds end here, with the banner in place of a picture id.
    default: return {0, true};
  }
}

std::string DetailSummaryText(const std::optional<DeviceRecord>& row) {
  if (!row) return {};
  std::string s = "Name : " + row->Name;
  // The line break goes before the line, so a skipped empty value leaves no gap and the text has
  // no trailing break.
  const auto add = [&s](const char* label, const std::string& value) {
    if (!value.empty()) s += std::string("\r\n") + label + value;
  };
  add("Device Model : ", row->ModelCode);
  add("Serial Number : ", row->SerialNumber);
  add("MAC Address : ", row->MacAddress);
  add("IP Address : ", row->IpAddress);
  add("Software : ", row->SoftwareVersion);
  // Only these states are worth a line; for the others the summary ends without a status.
  switch (row->Status) {
    case DeviceStatus::Rebooting:
    case DeviceStatus::RebootFailed:
    case DeviceStatus::UploadingFirmware:
    case DeviceStatus::FirmwareUploaded:
    case DeviceStatus::FirmwareUploadFailed:
    case DeviceStatus::New:
    case DeviceStatus::LedsFlashing:
    case DeviceStatus::TrackerFailed:
    case DeviceStatus::FactoryReset:
    case DeviceStatus::FactoryResetFailed: s += "\r\nStatus : " + StatusText(row->Status); break;
    default: break;
  }
  return s;
}

std::string DetailNotesText(const std::string& stored) {
  if (stored.empty()) return kNoNotesText;
  std::string out;
  for (std::size_t i = 0; i < stored.size(); ++i) {
    // "a$<b" becomes two lines, and the extra step of i skips the '<'. A '$' followed by anything
    // else, or at the very end, is copied as it is.
    if (stored[i] == '$' && i + 1 < stored.size() && stored[i + 1] == '<') {
      out += "\r\n";
      ++i;
    } else {
      out += stored[i];
    }
  }
  return out;
}

}  // namespace lh::console
