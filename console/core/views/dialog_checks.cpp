/*
 * Checks what was typed into the dialogs and turns it into records, addresses, settings or stored
 * notes, without touching a control. CheckNewDevice and CheckAssignIp return nothing when the
 * input is accepted, and otherwise a refusal with its message, title and the field at fault; their
 * output is written only after the last check has passed. CheckNewDevice asks the table about
 * duplicates but does not add the row. The notes functions share one key rule and one stored form,
 * so what is written can be found and compared again.
 */
#include "core/views/dialog_checks.hpp"

#include "core/base/console_helpers.hpp"
#include "core/files/app_settings.hpp"
#include "core/files/profile_file.hpp"
#include "core/table/device_record.hpp"
#include "core/table/device_table.hpp"
#include "core/table/model_tables.hpp"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>

namespace lh::console {
namespace {

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// A field of an address entry: one to three digits, 0-255.
std::optional<std::uint8_t> ParseOctet(std::string_view f) {
  // Three digits at most keep v within 999, so the sum cannot overflow. Leading zeros are
  // accepted: "007" is 7.
  if (f.empty() || f.size() > 3) return std::nullopt;
  int v = 0;
  for (char c : f) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  if (v > 255) return std::nullopt;
  return static_cast<std::uint8_t>(v);
}

// substr shortens the length to what s has, so a text shorter than the prefix simply compares
// unequal.
bool StartsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// The long names of the device-server rows whose code begins with one of the prefixes, in table
// order, each once.
std::vector<std::string> DeviceServerModels(std::initializer_list<std::string_view> prefixes) {
  std::vector<std::string> out;
  for (const ModelRow& row : ModelTable()) {
    // The marker row closes the table, and its texts must not be offered as a model.
    if (std::string_view(row.Code) == kTableEndMarker) break;
    bool match = false;
    for (std::string_view p : prefixes) match = match || StartsWith(row.Code, p);
    if (!match) continue;
    // Several codes can share one long name. A scan of the output removes the repeats and keeps
    // table order, which a set would not.
    bool seen = false;
    for (const std::string& s : out) seen = seen || s == row.LongName;
    if (!seen) out.emplace_back(row.LongName);
  }
  return out;
}

std::vector<std::string> SwitchModels(bool managed) {
  std::vector<std::string> out;
  for (const std::string& name : SwitchModelLongNames()) {
    const std::string_view tail = managed ? " Managed Switch" : " Unmanaged Switch";
    // The tail begins with a blank and a capital letter, so a name ending in " Unmanaged Switch"
    // does not pass for a managed one. The length test comes first because the subtraction would
    // wrap around for a shorter name.
    if (name.size() >= tail.size() && name.compare(name.size() - tail.size(), tail.size(), tail) == 0) {
      out.push_back(name);
    }
  }
  return out;
}

constexpr const char* kInvalidData = "Invalid Data ...";
constexpr const char* kDuplicateName = "The name you have entered already exists!\nPlease enter another name.";

}  // namespace

std::optional<std::array<std::uint8_t, 4>> ParseIPv4Strict(std::string_view text) {
  if (text.empty() || text.size() > 15) return std::nullopt;
  const std::string s(text);
  in_addr a{};
  if (inet_pton(AF_INET, s.c_str(), &a) != 1) return std::nullopt;
  std::array<std::uint8_t, 4> out{};
  std::memcpy(out.data(), &a.s_addr, 4);
  return out;
}

bool IsValidMacText(std::string_view text) {
  if (text.size() != 17) return false;
  for (std::size_t i = 0; i < 17; ++i) {
    // Six pairs and five colons make 17 characters, with the colons at 2, 5, 8, 11 and 14. Another
    // separator, such as a dash, is refused.
    if (i % 3 == 2) {
      if (text[i] != ':') return false;
    } else if (!IsHex(text[i])) {
      return false;
    }
  }
  return true;
}

// Five digits give at most 99999, which fits an int before the range test. Leading zeros pass, so
// "00080" is 80; port 0 is refused.
std::optional<int> ParsePort(std::string_view text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  int v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  if (v < 1 || v > 65535) return std::nullopt;
  return v;
}

// Rebuilds the text while it is being typed. The first loop blanks one refused character and
// stops; then all blanks, colons and dashes are dropped and the colons are put back at their
// places.
std::string CleanMacEditText(std::string_view text) {
  static constexpr std::string_view kRefused = ";'.,/\\=-+_()[]{}!@#$%^&*`~?><";
  std::string s(text);
  for (char& c : s) {
    if ((c >= 'G' && c <= 'Z') || kRefused.find(c) != std::string_view::npos) {
      c = ' ';
      break;
    }
  }
  std::string cleaned;
  for (char c : s) {
    if (c != ' ' && c != ':' && c != '-') cleaned += c;
  }
  // The positions must rise, since each counts the colons inserted before it: "00:1A2" is cleaned
  // to "001A2" and becomes "00:1A:2". The test on the original length lets a colon be deleted:
  // "00" stays "00", while "001" becomes "00:1".
  for (std::size_t pos : {2u, 5u, 8u, 11u, 14u}) {
    if (text.size() > pos && cleaned.size() >= pos) cleaned.insert(pos, 1, ':');
  }
  return cleaned;
}

// Tells an address left out from one half typed. CheckAssignIp allows a blank mask or gateway but
// refuses one that is neither blank nor complete.
bool IpFields::Blank() const {
  for (const std::string& f : field) {
    if (!f.empty()) return false;
  }
  return true;
}

std::optional<std::array<std::uint8_t, 4>> IpFields::Complete() const {
  std::array<std::uint8_t, 4> out{};
  for (int i = 0; i < 4; ++i) {
    const auto v = ParseOctet(field[i]);
    if (!v) return std::nullopt;
    out[i] = *v;
  }
  return out;
}

std::string IpFields::Text() const {
  std::string out;
  for (int i = 0; i < 4; ++i) {
    if (i) out += '.';
    const auto v = ParseOctet(field[i]);
    out += v ? std::to_string(*v) : field[i].empty() ? "0" : field[i];
  }
  return out;
}

// Missing parts stay empty and anything after the fourth is dropped: "10.1" fills two fields, and
// "1.2.3.4.5" loses the 5. The parts are not checked here; Complete does that.
IpFields IpFields::FromText(std::string_view dotted) {
  IpFields f;
  int i = 0;
  std::size_t start = 0;
  while (i < 4) {
    const std::size_t dot = dotted.find('.', start);
    // When no dot is left, npos serves as the length and takes the rest of the text.
    f.field[i++] = std::string(dotted.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return f;
}

std::vector<NewDeviceType> NewDeviceTypes(int parentKind) {
  // The test relies on the numeric order of the kinds: a parent outside Folder to OtherSwitch can
  // only be given other hardware.
  if (parentKind < DeviceKind::Folder || parentKind > DeviceKind::OtherSwitch) {
    return {{"Other Hardware", DeviceKind::OtherHardware, {kSerialEthernetModel}, false}};
  }
  std::vector<NewDeviceType> t;
  const auto line = [&](const char* name, int kind, std::initializer_list<std::string_view> prefixes) {
    std::vector<std::string> models = DeviceServerModels(prefixes);
    // Must be worked out before models is moved into the entry on the next line, after which its
    // size means nothing.
    const bool one = models.size() == 1;
    t.push_back({std::string("Ketterly ") + name, kind, std::move(models), one});
  };
  line("EX / IN", DeviceKind::DeviceServer, {"KET-EX", "KET-IN"});
  line("Xtend", DeviceKind::DeviceServer, {"KET-XTEND"});
  t.push_back({"Ketterly Ambrelle", DeviceKind::AmbrelleDevice, AmbrelleModelLongNames(), true});
  line("Module", DeviceKind::DeviceServer, {"KM-"});
  line("Classic", DeviceKind::DeviceServer, {"KC-"});
  // Prefixes match only at the start of a code, so "DS-" does not pick up the "SDS-" codes, which
  // have their own entry.
  line("DS / RTS", DeviceKind::DeviceServer, {"DS-", "RTS-"});
  line("SDS / ES", DeviceKind::DeviceServer, {"SDS-", "ES-"});
  line("KX", DeviceKind::DeviceServerSecondLine, {"KX-"});
  t.push_back({"IO-Link Master", DeviceKind::IoLinkMaster, IoLinkModelLongNames(), false});
  t.push_back({"Brightfell (Managed)", DeviceKind::ManagedSwitch, SwitchModels(true), false});
  t.push_back({"Brightfell (Unmanaged)", DeviceKind::UnmanagedSwitch, SwitchModels(false), false});
  t.push_back({"Other Hardware", DeviceKind::OtherHardware, {kNetworkSwitchModel, kSerialEthernetModel}, false});
  return t;
}

// The order of the checks decides which message appears when several fields are wrong. record must
// not be null: it supplies the values that are not set here, and it changes only on acceptance.
std::optional<DialogRefusal> CheckNewDevice(const NewDeviceInput& in, CUIStruct& table, DeviceRecord* record) {
  if (TrimLeadingBlanks(in.name).empty()) {
    return DialogRefusal{"NAME of the device is a primary requirement.\t\nPlease enter a name for the device.",
                         "Insufficient Data", DialogField::kName};
  }
  const DialogRefusal badMac{
      "You haven't entered a valid MAC address.\nPlease correct the MAC address of the device.\t", kInvalidData,
      DialogField::kMac};
  const DialogRefusal badIp{"You haven't entered a valid IP address.\nPlease correct the IP address of the device.\t",
                            kInvalidData, DialogField::kIp};
  const bool macMode = in.identificationMode == 1;
  // Devices of these kinds may be entered without an address even when they are identified by IP.
  const bool anyIp = in.kind == DeviceKind::UnmanagedSwitch || in.kind == DeviceKind::OtherSwitch ||
                     in.kind == DeviceKind::OtherHardware;
  if (macMode && !IsValidMacText(in.mac)) return badMac;
  // Whatever reaches the record is an address; a half-typed one is refused like a wrong one.
  const std::string ip = in.ip.empty() ? "0.0.0.0" : in.ip;
  if (!ParseIPv4Strict(ip)) return badIp;
  if (!macMode && !anyIp && (ip == "0.0.0.0" || ip == "255.255.255.255")) return badIp;
  if (!in.mask.empty() && !ParseIPv4Strict(in.mask)) {
    return DialogRefusal{"You haven't entered a valid subnet mask.\nPlease correct the subnet mask of the device.\t",
                         kInvalidData, DialogField::kMask};
  }
  if (!in.gateway.empty() && !ParseIPv4Strict(in.gateway)) {
    return DialogRefusal{
        "You haven't entered a valid default gateway.\nPlease correct the default gateway of the device.\t",
        kInvalidData, DialogField::kGateway};
  }
  if (!table.IsNameUnique(in.name)) return DialogRefusal{kDuplicateName, "Duplicate Name ...", DialogField::kName};

  const std::string name = TrimLeadingBlanks(in.name);
  // Outside MAC mode a MAC shorter than 17 characters is dropped without a message. One of full
  // length or more must still be valid.
  std::string mac = in.mac.size() < 17 ? std::string() : in.mac;
  if (!mac.empty() && !IsValidMacText(mac)) return badMac;
  if (macMode && !table.IsMacUnique(mac)) {
    return DialogRefusal{
        "Another device with the same MAC address already exists!\t\nPlease enter another MAC address.", kInvalidData,
        DialogField::kMac};
  }

  // Works on a copy, because the check for a duplicate IP below can still refuse and must leave
  // *record as it was.
  DeviceRecord r = *record;
  r.Name = name;
  r.MacAddress = mac;
  // The dialog deals in long model names while the row stores short codes, and each family has its
  // own lookup. Other switches and other hardware get a fixed code whatever model was chosen.
  switch (in.kind) {
    case DeviceKind::DeviceServer:
    case DeviceKind::DeviceServerSecondLine: r.ModelCode = ModelCodeFromLongName(in.model); break;
    case DeviceKind::ManagedSwitch:
    case DeviceKind::UnmanagedSwitch: r.ModelCode = SwitchModelCodeFromName(in.model); break;
    case DeviceKind::OtherSwitch: r.ModelCode = "OTHER_SWITCH"; break;
    case DeviceKind::AmbrelleDevice: r.ModelCode = AmbrelleModelCodeFromLongName(in.model); break;
    case DeviceKind::IoLinkMaster: r.ModelCode = IOLinkShortModelCode(in.model); break;
    case DeviceKind::OtherHardware: r.ModelCode = "OTHER_HW"; break;
    default: r.ModelCode = kUnknownModel; break;
  }
  r.IpMode = in.ipMode;
  // The kinds that need no address start as online; the others start as new.
  r.Status = anyIp ? DeviceStatus::OnLine : DeviceStatus::New;
  r.Kind = in.kind;
  r.DetectionType = in.identificationMode == 1   ? DetectionType::Local
                    : in.identificationMode == 0 ? DetectionType::Remote
                                                 : -1;
  if (!table.IsIpUnique(name, ip)) {
    return DialogRefusal{"\"The IP address you have entered already exists!\nPlease enter another one.\"",
                         "Duplicate IP address ...", DialogField::kIp};
  }
  r.IpAddress = ip == "0.0.0.0" ? std::string() : ip;
  r.SubnetMask = in.mask;
  r.DefaultGateway = in.gateway;
  r.SerialNumber = in.serial;
  r.CapabilityFlags = 0;
  r.InUse = 1;
  *record = r;
  return std::nullopt;
}

std::optional<DialogRefusal> CheckAssignIp(const AssignIpInput& in,
                                           const std::function<bool(const std::string&)>& isFree,
                                           AssignIpResult* result) {
  const auto start = in.start.Complete();
  if (!start) return DialogRefusal{"Invalid IP Address!", "Error ...", DialogField::kStartIp};
  // The last address that can be handed out ends in 254. Starting at .250, five devices reach .254
  // and pass (250 + 5 = 255), while six are refused.
  if (!in.sameAddress && (*start)[3] + in.deviceCount > 255) {
    return DialogRefusal{
        "Based on the current settings, it is not possible to assign\t\na unique IP address to each one of the "
        "selected devices.\t",
        "IP Range Error ...", DialogField::kStartIp};
  }
  if (!in.mask.Blank() && !in.mask.Complete())
    return DialogRefusal{"Invalid Subnet Mask!", "Error ...", DialogField::kMask};
  if (!in.gateway.Blank() && !in.gateway.Complete()) {
    return DialogRefusal{"Invalid Default Gateway!", "Error ...", DialogField::kGateway};
  }
  // Counts free addresses from the start upwards and stops when there are enough. With .250 as
  // start, three devices and .251 taken, it passes on .250, .252 and .253. One address shared by
  // all devices needs no such range.
  if (!in.sameAddress) {
    int free = 0;
    for (int n = (*start)[3]; n <= 254 && free < in.deviceCount; ++n) {
      char text[32];
      std::snprintf(text, sizeof text, "%d.%d.%d.%d", (*start)[0], (*start)[1], (*start)[2], n);
      // Without an isFree function each address counts as free.
      if (!isFree || isFree(text)) ++free;
    }
    if (free < in.deviceCount) {
      return DialogRefusal{
          "There is not enough unassigned IP addresses available in the range.\t\nPlease change the Starting IP "
          "Address.\t",
          "IP Range Error ...", DialogField::kStartIp};
    }
  }
  // The result is optional. Complete has a value wherever it is dereferenced here, because a part
  // that is neither blank nor complete was refused above.
  if (result) {
    result->start = FormatIPv4(*start);
    result->mask = in.mask.Blank() ? std::string() : FormatIPv4(*in.mask.Complete());
    result->gateway = in.gateway.Blank() ? std::string() : FormatIPv4(*in.gateway.Complete());
  }
  return std::nullopt;
}

OptionValues OptionValues::From(const AppSettings& s) {
  OptionValues v;
  // The setting is in milliseconds and the dialog works in whole seconds: 120000 shows as 120.
  v.pollingSeconds = s.PollingInterval / 1000;
  v.saveSettingsOnExit = s.SaveSettingsOnExit != 0;
  v.alwaysScan = s.AlwaysScanNetwork != 0;
  v.backupCopy = s.SaveBackupCopy != 0;
  v.confirmExit = s.ConfirmOnClosingMainWindow != 0;
  v.confirmClosingProperties = s.ConfirmOnClosingPropertyWindow != 0;
  v.saveBeforePolling = s.SaveSessionOnPolling != 0;
  v.timestampNotes = s.TimestampNotes != 0;
  return v;
}

// Sets only the values that differ from a plain OptionValues; the options not named here keep
// their initial state.
OptionValues OptionValues::Defaults() {
  OptionValues v;
  v.pollingSeconds = 120;
  v.saveSettingsOnExit = true;
  v.backupCopy = true;
  v.confirmExit = true;
  v.confirmClosingProperties = true;
  return v;
}

// Writes only the settings that differ and returns one log line for each, so accepting the dialog
// unchanged reports no switched option.
std::vector<std::string> ApplyOptionValues(AppSettings& s, const OptionValues& v) {
  std::vector<std::string> events;
  if (v.pollingSeconds * 1000 != s.PollingInterval) {
    s.PollingInterval = v.pollingSeconds * 1000;
    events.push_back("User Changed the Polling Interval to  " + std::to_string(v.pollingSeconds) + " seconds");
  }
  const auto flag = [&](std::atomic<std::int32_t>& setting, bool value, const char* what) {
    // Compares on or off rather than the numbers, so a stored 2 already counts as enabled and is
    // left alone.
    if ((setting != 0) == value) return;
    setting = value ? 1 : 0;
    events.push_back(std::string(value ? "Enabled: \"" : "Disabled: \"") + what + "\"");
  };
  flag(s.AlwaysScanNetwork, v.alwaysScan, "Always Scan Network");
  flag(s.SaveSettingsOnExit, v.saveSettingsOnExit, "Save Settings on Exit");
  flag(s.SaveSessionOnPolling, v.saveBeforePolling, "Save the current session before each polling cycle");
  flag(s.SaveBackupCopy, v.backupCopy, "Always save a backup copy of the current session");
  flag(s.ConfirmOnClosingMainWindow, v.confirmExit, "Ask for confirmation on exit");
  flag(s.ConfirmOnClosingPropertyWindow, v.confirmClosingProperties,
       "Ask for confirmation on closing device properties window");
  flag(s.TimestampNotes, v.timestampNotes, "Timestamp device notes automatically");
  return events;
}

bool IsNewFolderNameFree(const CUIStruct& table, const std::string& name) {
  // The name is trimmed before the comparison, so "  ROOT" is reserved too. The comparison is
  // case-sensitive.
  return TrimLeadingBlanks(name) != "ROOT" && table.IsNameUnique(name);
}

std::string NotesForEdit(const std::string& stored) { return DecodeNotesText(stored); }

std::string NotesForStore(const std::string& edited) { return EncodeNotesText(edited); }

std::string StampEditedNotes(const std::string& edited, const std::string& storedBefore, bool stampOn,
                             const std::tm& now) {
  std::string text = edited;
  // The edited text is put into stored form before it is compared, since storedBefore has that
  // form. Unchanged or empty notes get no stamp, so opening and closing the editor does not add
  // one.
  if (!stampOn || text.empty() || NotesForStore(text) == storedBefore) return text;
  // Puts the stamp on a line of its own unless the text already ends with a line break.
  if (text.back() != '\n' && text.back() != '\r') text += '\n';
  char stamp[64];
  // tm_mon counts from 0, hence the + 1. tm_year counts from 1900, so 124 is shown as 24.
  std::snprintf(stamp, sizeof stamp, "[%02d/%02d/%02d, %02d:%02d:%02d]\n", now.tm_mon + 1, now.tm_mday,
                now.tm_year % 100, now.tm_hour, now.tm_min, now.tm_sec);
  return text + stamp;
}

std::string ReadStoredNotes(CProfileFile& notes, const std::string& name) {
  // Reading and writing trim the name in the same way, so both reach the same entry. A name of
  // blanks only has no entry: it reads as empty and refuses to be written.
  const std::string key = TrimLeadingBlanks(name);
  if (key.empty()) return {};
  return notes.ReadValueChecked(kNotesSection, key, "", kNotesValueRoom).value;
}

bool WriteStoredNotes(CProfileFile& notes, const std::string& name, const std::string& stored) {
  const std::string key = TrimLeadingBlanks(name);
  if (key.empty()) return false;
  // Only a return of 1 counts as written.
  return notes.WriteValue(kNotesSection, key, stored) == 1;
}

}  // namespace lh::console
