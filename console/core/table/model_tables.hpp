// The console's built-in model tables, one per family, and the Ambrelle line's family
// operations. Every table ends with a row whose first field is "***"; every walk stops there.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lh::console {

inline constexpr const char* kTableEndMarker = "***";
inline constexpr const char* kUnknownModel = "Unknown";
// The maker's address prefix; a device server's fourth octet tells its model.
inline constexpr const char* kMakerMacPrefix = "02:5A:C7";

// Model-code constants of the device servers, chosen to fit the rows of ModelTable.
// Second hardware line: codes begin with "KX-"; the same models sold as the first line
// begin with "KET-", except the one model whose first-line code has another form.
inline constexpr const char* kSecondLinePrefix = "KX";
inline constexpr const char* kFirstLinePrefix = "KET";
inline constexpr const char* kSharedModelCode = "KX-XT1";
inline constexpr const char* kSharedModelFirstLineCode = "KET-XTEND";
// Devices of this line keep their on-line status through one missed layer-2 scan.
inline constexpr const char* kGraceLinePrefix = "RTS";

// Device servers and the Ambrelle line: 100-byte rows.
struct ModelRow {
  char Code[20];
  char LongName[50];
  char MacPrefix[14];
  std::int32_t PortCount;
  std::int32_t FrontPicture;
  std::int32_t RearPicture;
  std::int32_t PictureLayout;  // 0: the General page shows the two pictures side by side
};
static_assert(sizeof(ModelRow) == 100);

// Switches: 104-byte rows. Rows whose model cannot be told by MAC hold "??" as fourth octet.
struct SwitchModelRow {
  char Code[20];
  char LongName[50];
  char MacPrefix[14];
  std::int32_t PortCount;
  std::int32_t FrontPicture;
  std::int32_t GeneralPicture1;
  std::int32_t GeneralPicture2;
  std::int32_t PictureLayout;
};
static_assert(sizeof(SwitchModelRow) == 104);

// IO-Link masters: 96-byte rows, told apart by the first four digits of the part number.
struct IoLinkModelRow {
  char Code[20];
  char LongName[50];
  char PartNumberPrefix[6];
  std::int32_t PortCount;
  std::int32_t FrontPicture;
  std::int32_t GeneralPicture1;
  std::int32_t GeneralPicture2;
  std::int32_t PictureLayout;
};
static_assert(sizeof(IoLinkModelRow) == 96);

// The whole tables, their end rows included.
std::span<const ModelRow> ModelTable();
std::span<const ModelRow> AmbrelleModelTable();
std::span<const SwitchModelRow> SwitchModelTable();
std::span<const IoLinkModelRow> IoLinkModelTable();

// Device servers.
// Code of the first row whose MacPrefix equals the first 11 characters of the MAC text.
std::string ModelCodeFromMacPrefix(std::string_view macText);
std::string ModelCodeFromLongName(std::string_view longName);
// Serial ports of the model; 32 when the code is not in the table.
int GetModelPortCount(std::string_view code);
// False when the code is not in the table.
bool UseSideBySidePictures(std::string_view code);
const ModelRow* FindModelRow(std::string_view code);

// Switches.
// Only MAC texts longer than 10 characters are looked up.
std::string SwitchModelCodeFromMac(std::string_view macText);
std::string SwitchModelCodeFromName(std::string_view longName);
bool SwitchUseSideBySidePictures(std::string_view code);
const SwitchModelRow* FindSwitchModelRow(std::string_view code);

// IO-Link masters.
// Characters of a long name that a master's discovery record holds (JXLib's model field).
inline constexpr std::size_t kIoLinkModelNameRoom = 31;
// The code of the row with that long name, or with a long name that begins with it when it
// fills the record's field (the table's names are longer); the input unchanged otherwise.
std::string IOLinkShortModelCode(std::string_view longName);
bool IOLinkUseSideBySidePictures(std::string_view code);
// The first row whose Code equals the model code or whose PartNumberPrefix equals the first
// four characters of the serial number.
const IoLinkModelRow* FindIoLinkModelRow(std::string_view code, std::string_view serialNumber);

// The Ambrelle line: devices are only recorded by hand, so its family steps change nothing.
std::string AmbrelleModelCodeFromLongName(std::string_view longName);
bool AmbrelleUseSideBySidePictures(std::string_view code);
const ModelRow* FindAmbrelleModelRow(std::string_view code);
int AmbrellePollAll();
int AmbrelleScanNetwork();
int AmbrelleRefreshDevice(const std::string& name);

// The LongNames of a table in table order, each name once (rows of one model share it);
// the Add New Device lists.
std::vector<std::string> ModelLongNames();
std::vector<std::string> SwitchModelLongNames();
std::vector<std::string> IoLinkModelLongNames();
std::vector<std::string> AmbrelleModelLongNames();

// Picture ids that no table row carries.
namespace picture {
inline constexpr int kDeviceServerGeneral = 728;  // second picture of the device-server General page
inline constexpr int kIoLinkDefault = 730;
inline constexpr int kSwitchDefault = 322;
inline constexpr int kOtherHardware = 755;
// The other-hardware General page's own picture: a unit with one network port.
inline constexpr int kOtherHardwareUnit = 300;
inline constexpr int kAmbrelleDefault = 729;
}  // namespace picture

// What a picture id shows, so that a picture can be drawn when no image file exists.
enum class PictureFamily { kDeviceServer, kAmbrelle, kSwitch, kIoLink, kOtherHardware };
enum class PictureView { kFront, kRear, kSide, kGeneral };
struct PictureSubject {
  PictureFamily family = PictureFamily::kDeviceServer;
  PictureView view = PictureView::kFront;
  std::string code;
  std::string longName;
  int portCount = 0;
};
// False when no row and no generic picture has that id.
bool DescribePicture(int pictureId, PictureSubject* subject);

}  // namespace lh::console
