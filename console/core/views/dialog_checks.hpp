// What the main window's dialogs check before they hand a value on: addresses, masks, MACs and
// ports typed by the user, the Add New Device and Assign IP rules, the Options changes and the
// notes' time stamp. No widgets, so each rule is tested on its own.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lh::console {

class AppSettings;
class CProfileFile;
class CUIStruct;
struct DeviceRecord;

// Dotted IPv4 as inet_pton takes it: four decimal fields 0-255, nothing else.
std::optional<std::array<std::uint8_t, 4>> ParseIPv4Strict(std::string_view text);
// Six two-digit hexadecimal octets separated by colons (either case).
bool IsValidMacText(std::string_view text);
// Decimal digits only, 1 to 65535.
std::optional<int> ParsePort(std::string_view text);

// The MAC edit's cleaning after each change: the first refused character becomes a blank,
// blanks, colons and dashes go, and colons are put back after every pair the text had room for.
std::string CleanMacEditText(std::string_view text);

// The four fields of an address entry; a blank field is empty. Complete when all four hold
// 0-255, blank when all four are empty.
struct IpFields {
  std::array<std::string, 4> field;
  bool Blank() const;
  std::optional<std::array<std::uint8_t, 4>> Complete() const;
  // "a.b.c.d" of the fields as typed (blank fields as "0").
  std::string Text() const;
  static IpFields FromText(std::string_view dotted);
};

// Which entry a refusal points at.
enum class DialogField { kNone, kName, kMac, kIp, kMask, kGateway, kSerial, kPort, kStartIp };

struct DialogRefusal {
  std::string text;
  std::string title;
  DialogField field = DialogField::kNone;
};

// --- Add New Device -------------------------------------------------------------------------

// One entry of the Device Type list and the models it offers.
struct NewDeviceType {
  std::string label;
  int kind = 0;
  std::vector<std::string> models;
  bool selectFirstModel = false;  // a one-model type selects it at once
};
// The Device Type list under a parent of that kind: the full list under a folder, the root or a
// switch (kinds 3 to 6), else only "Other Hardware" / "Serial/Ethernet Device".
std::vector<NewDeviceType> NewDeviceTypes(int parentKind);
inline constexpr const char* kNetworkSwitchModel = "Network Switch";
inline constexpr const char* kSerialEthernetModel = "Serial/Ethernet Device";

struct NewDeviceInput {
  std::string name;             // as typed
  int kind = 0;                 // DeviceKind of the chosen type and model
  std::string model;            // the model's display name
  int identificationMode = -1;  // -1 none, 0 "IP", 1 "MAC"
  std::string mac;              // the MAC edit's text
  std::string ip;               // "a.b.c.d"; blank entry as "0.0.0.0"
  std::string mask;             // empty when left blank
  std::string gateway;          // empty when left blank
  std::string serial;
  int ipMode = 2;
};

// The OK rules in their order; fills *record (its ParentName kept) when the input is taken.
std::optional<DialogRefusal> CheckNewDevice(const NewDeviceInput& in, CUIStruct& table, DeviceRecord* record);

// --- Assign IP ------------------------------------------------------------------------------

struct AssignIpInput {
  IpFields start;
  IpFields mask;
  IpFields gateway;
  int deviceCount = 0;
  bool sameAddress = false;
};
struct AssignIpResult {
  std::string start;
  std::string mask;     // empty when left blank
  std::string gateway;  // empty when left blank
};
// isFree tells whether no node has the address.
std::optional<DialogRefusal> CheckAssignIp(const AssignIpInput& in,
                                           const std::function<bool(const std::string&)>& isFree,
                                           AssignIpResult* result);

// --- Options --------------------------------------------------------------------------------

struct OptionValues {
  int pollingSeconds = 0;
  bool saveSettingsOnExit = false;
  bool alwaysScan = false;
  bool backupCopy = false;
  bool confirmExit = false;
  bool confirmClosingProperties = false;
  bool saveBeforePolling = false;
  bool timestampNotes = false;

  static OptionValues From(const AppSettings& s);
  static OptionValues Defaults();
};
inline constexpr int kMaxPollingSeconds = 43200;
// Stores every value that differs into s, in the dialog's order, and returns the event texts
// of the changes (the caller logs them when application events are logged).
std::vector<std::string> ApplyOptionValues(AppSettings& s, const OptionValues& v);

// --- New folder / rename ----------------------------------------------------------------------

// True when the name may be taken: no node bears it and it is not "ROOT".
bool IsNewFolderNameFree(const CUIStruct& table, const std::string& name);

// --- Notes ----------------------------------------------------------------------------------

// Characters the notes file is read back to: the edit's 2047 characters with every line break
// written as two.
inline constexpr std::size_t kNotesValueRoom = 4096;
// The stored notes ("$<" line breaks) as the edit shows them, and back.
std::string NotesForEdit(const std::string& stored);
std::string NotesForStore(const std::string& edited);
// The edited text after OK: the time stamp line added when the text changed, is not empty and
// stamping is on. Line breaks in the result are "\n".
std::string StampEditedNotes(const std::string& edited, const std::string& storedBefore, bool stampOn,
                             const std::tm& now);
// A node's notes in the notes file ("$<" line breaks), read whole.
std::string ReadStoredNotes(CProfileFile& notes, const std::string& name);
bool WriteStoredNotes(CProfileFile& notes, const std::string& name, const std::string& stored);

}  // namespace lh::console
