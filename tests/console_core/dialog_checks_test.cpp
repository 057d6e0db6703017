// The dialogs' rules without widgets: typed addresses, Add New Device, Assign IP, Options,
// notes and what the detail panes show.
#include "core_test_util.hpp"

#include "core/files/app_settings.hpp"
#include "core/files/profile_file.hpp"
#include "core/table/device_table.hpp"
#include "core/table/model_tables.hpp"
#include "core/views/detail_panes.hpp"
#include "core/views/dialog_checks.hpp"

#include <gtest/gtest.h>

namespace lh::console::test {
namespace {

// Feeds typed dialog input to the check functions and compares the answers with expected results,
// needing no widgets. Most tests walk an array of cases under SCOPED_TRACE, so a failure names the
// row that caused it. The Add New Device tests share a fixture whose table already holds one
// folder and one device; each row starts from an input that passes, changes it and runs the check
// against that table. The later tests cover address ranges, options compared with stored settings,
// notes in their stored and edited forms, and the pictures and texts of the detail panes.
TEST(TypedValues, AddressesAreParsedStrictly) {
  const struct {
    const char* text;
    bool ok;
  } cases[] = {
      {"10.0.0.1", true},   {"0.0.0.0", true},  {"255.255.255.255", true}, {"256.0.0.1", false}, {"10.0.0", false},
      {"10.0.0.1.", false}, {"10..0.1", false}, {"1.2.3.4 ", false},       {" 1.2.3.4", false},  {"1.2.3.a", false},
      {"0x1.2.3.4", false}, {"", false},        {"1.2.3.4/24", false},     {"-1.2.3.4", false},  {"1.2.3.4\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseIPv4Strict(c.text).has_value(), c.ok);
  }
  // The loop only asks whether a value came back; this pins the octet order, with 192 at index 0.
  EXPECT_EQ(*ParseIPv4Strict("192.168.1.20"), (std::array<std::uint8_t, 4>{192, 168, 1, 20}));
}

// Both hex cases pass, but colons are the only separator taken. A bare prefix such as "02:5A:C7:"
// is refused, and "02:5A:C7:01:02: 3" fails although it has the full 17 characters, so checking
// the length alone is not enough.
TEST(TypedValues, MacsAreSixHexOctets) {
  const struct {
    const char* text;
    bool ok;
  } cases[] = {
      {"02:5A:C7:01:02:03", true},   {"02:5a:c7:0f:aa:ff", true},  {"02:5A:C7:", false},
      {"02:5A:C7:01:02:0G", false},  {"02-5A-C7-01-02-03", false}, {"025AC7010203", false},
      {"02:5A:C7:01:02:03:", false}, {"02:5A:C7:01:02: 3", false}, {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(IsValidMacText(c.text), c.ok);
  }
}

// The rows sit on both edges: 0 and 1 below, 65535 and 65536 above. A refusal is an empty
// optional, so no port number doubles as an error value, and "2a" is refused rather than read as
// 2.
TEST(TypedValues, PortsAreOneTo65535) {
  const struct {
    const char* text;
    std::optional<int> port;
  } cases[] = {{"23", 23},
               {"22", 22},
               {"1", 1},
               {"65535", 65535},
               {"0", std::nullopt},
               {"65536", std::nullopt},
               {"99999", std::nullopt},
               {"", std::nullopt},
               {"2a", std::nullopt},
               {"-1", std::nullopt},
               {"123456", std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParsePort(c.text), c.port);
  }
}

// Cleaning regroups the digits in pairs whatever separator was typed: "A1-B2" and "A1B2" style
// input both end up with colons. A character that is no hex digit is dropped, yet after a full
// pair it still leaves the colon, so "A1;" becomes "A1:".
TEST(TypedValues, MacEditCleaning) {
  const struct {
    const char* typed;
    const char* shown;
  } cases[] = {
      {"A1", "A1"},       {"A1B", "A1:B"},  {"A1:B2C", "A1:B2:C"}, {"A1B2C3", "A1:B2:C3"},
      {"A1-B2", "A1:B2"}, {"A1 B", "A1:B"}, {"A1:G", "A1:"},       {"A1;", "A1:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    EXPECT_EQ(CleanMacEditText(c.typed), c.shown);
  }
  // Typed one character at a time, twelve digits give six pairs.
  std::string edit;
  // Each pass cleans the previous result plus one digit, so the function must accept its own
  // output. "A1" plus "B" is "A1B", which becomes "A1:B": the colon arrives with the third digit,
  // not after the second.
  for (char ch : std::string("A1B2C3D4E5F6")) edit = CleanMacEditText(edit + ch);
  EXPECT_EQ(edit, "A1:B2:C3:D4:E5:F6");
}

// Gives each test a fresh table with folder Hall under ROOT and device Press inside it. The name,
// IP and MAC of Press are what the duplicate rows collide with, so changing them here means
// changing those rows too.
class NewDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    table.AddFolderNode("ROOT", "Hall");
    DeviceRecord r;
    r.Name = "Press";
    r.ParentName = "Hall";
    r.Kind = DeviceKind::DeviceServer;
    r.InUse = 1;
    r.IpAddress = "10.0.0.5";
    r.MacAddress = "02:5A:C7:01:00:05";
    table.AddDeviceNode(r);
  }
  // An input that passes the check as it stands, so a row's refusal comes from the row's own
  // change. No gateway or MAC is set, which also shows that neither is required in this mode.
  NewDeviceInput Valid() {
    NewDeviceInput in;
    in.name = "Oven";
    in.kind = DeviceKind::DeviceServer;
    in.model = "Ketterly DS-4";
    // 0 identifies the device by IP and 1 by MAC. The rows for an unmanaged switch and for other
    // hardware set -1.
    in.identificationMode = 0;
    in.ip = "10.0.0.9";
    in.mask = "255.255.255.0";
    return in;
  }
  CUIStruct table;
};

// "Invalid Data ..." is the title for a bad MAC, IP, mask or gateway and also for a duplicate MAC,
// so the field has to be compared as well to tell these refusals apart. Duplicate names and
// addresses have titles of their own.
TEST_F(NewDeviceTest, RefusalsInTheirOrder) {
  const struct {
    const char* what;
    std::function<void(NewDeviceInput&)> change;
    const char* title;
    DialogField field;
  } cases[] = {
      {"empty name", [](NewDeviceInput& i) { i.name = ""; }, "Insufficient Data", DialogField::kName},
      {"blank name", [](NewDeviceInput& i) { i.name = "   "; }, "Insufficient Data", DialogField::kName},
      {"short MAC in MAC mode",
       [](NewDeviceInput& i) {
         // The mode matters here: AcceptedRecords has the same half-typed MAC in IP mode, where it
         // is dropped and the device accepted.
         i.identificationMode = 1;
         i.mac = "02:5A:C7:";
       },
       "Invalid Data ...", DialogField::kMac},
      {"MAC with a non-hex octet",
       [](NewDeviceInput& i) {
         i.identificationMode = 1;
         i.mac = "02:5A:C7:0G:00:01";
       },
       "Invalid Data ...", DialogField::kMac},
      {"IP 0.0.0.0", [](NewDeviceInput& i) { i.ip = "0.0.0.0"; }, "Invalid Data ...", DialogField::kIp},
      {"IP broadcast", [](NewDeviceInput& i) { i.ip = "255.255.255.255"; }, "Invalid Data ...", DialogField::kIp},
      {"IP half typed", [](NewDeviceInput& i) { i.ip = "10.0.0"; }, "Invalid Data ...", DialogField::kIp},
      {"IP out of range", [](NewDeviceInput& i) { i.ip = "10.0.0.300"; }, "Invalid Data ...", DialogField::kIp},
      {"managed switch at 0.0.0.0",
       [](NewDeviceInput& i) {
         i.kind = DeviceKind::ManagedSwitch;
         i.ip = "0.0.0.0";
       },
       "Invalid Data ...", DialogField::kIp},
      {"bad mask", [](NewDeviceInput& i) { i.mask = "255.255.0"; }, "Invalid Data ...", DialogField::kMask},
      {"bad gateway", [](NewDeviceInput& i) { i.gateway = "10.0.0.256"; }, "Invalid Data ...", DialogField::kGateway},
      {"duplicate name", [](NewDeviceInput& i) { i.name = "Press"; }, "Duplicate Name ...", DialogField::kName},
      {"duplicate name with leading blanks", [](NewDeviceInput& i) { i.name = "  Press"; }, "Duplicate Name ...",
       DialogField::kName},
      {"ROOT", [](NewDeviceInput& i) { i.name = "ROOT"; }, "Duplicate Name ...", DialogField::kName},
      {"duplicate MAC",
       [](NewDeviceInput& i) {
         // The table holds this MAC in upper case, so the refusal depends on a comparison that
         // ignores case.
         i.identificationMode = 1;
         i.mac = "02:5a:c7:01:00:05";
       },
       "Invalid Data ...", DialogField::kMac},
      {"duplicate IP", [](NewDeviceInput& i) { i.ip = "10.0.0.5"; }, "Duplicate IP address ...", DialogField::kIp},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Rebuilt for every row, so one row's change cannot leak into the next.
    NewDeviceInput in = Valid();
    c.change(in);
    DeviceRecord r;
    r.ParentName = "Hall";
    const auto refusal = CheckNewDevice(in, table, &r);
    // Must be an ASSERT: the lines below dereference the optional. It ends the whole test, so
    // later rows do not run after such a failure.
    ASSERT_TRUE(refusal.has_value());
    EXPECT_EQ(refusal->title, c.title);
    EXPECT_EQ(refusal->field, c.field);
    EXPECT_TRUE(r.Name.empty());  // nothing filled
  }
}

// Pins complete texts, including the quotation marks that are part of the duplicate-address
// message and the tab before the line break in the name message. The optional is dereferenced
// unchecked, so both inputs have to be ones that are refused.
TEST_F(NewDeviceTest, PartTextsOfTheRefusals) {
  NewDeviceInput in = Valid();
  in.ip = "10.0.0.5";
  DeviceRecord r;
  EXPECT_EQ(CheckNewDevice(in, table, &r)->text,
            "\"The IP address you have entered already exists!\nPlease enter another one.\"");
  in = Valid();
  in.name = "";
  EXPECT_EQ(CheckNewDevice(in, table, &r)->text,
            "NAME of the device is a primary requirement.\t\nPlease enter a name for the device.");
}

// Every row is named Oven and runs against the same table. That works only because CheckNewDevice
// fills the record without adding it to the table; otherwise the second row would be refused as a
// duplicate name.
TEST_F(NewDeviceTest, AcceptedRecords) {
  const struct {
    const char* what;
    std::function<void(NewDeviceInput&)> change;
    const char* name;
    const char* model;
    const char* ip;
    const char* mac;
    int status;
    int detection;
  } cases[] = {
      {"device server", [](NewDeviceInput&) {}, "Oven", "DS-4", "10.0.0.9", "", DeviceStatus::New,
       DetectionType::Remote},
      {"leading blanks go", [](NewDeviceInput& i) { i.name = "  Oven"; }, "Oven", "DS-4", "10.0.0.9", "",
       DeviceStatus::New, DetectionType::Remote},
      {"unmanaged switch at 0.0.0.0",
       [](NewDeviceInput& i) {
         // An unmanaged switch starts as OnLine with detection -1, unlike a device server, which
         // starts as New. The long model name is reduced to the code BUS-5T.
         i.kind = DeviceKind::UnmanagedSwitch;
         i.model = "Brightfell BUS-5T Unmanaged Switch";
         i.identificationMode = -1;
         i.ip = "0.0.0.0";
       },
       "Oven", "BUS-5T", "", "", DeviceStatus::OnLine, -1},
      {"other hardware by MAC",
       [](NewDeviceInput& i) {
         i.kind = DeviceKind::OtherHardware;
         i.model = kSerialEthernetModel;
         i.identificationMode = -1;
         i.mac = "00:11:22:33:44:55";
         i.ip = "";
       },
       "Oven", "OTHER_HW", "", "00:11:22:33:44:55", DeviceStatus::OnLine, -1},
      {"local device server",
       [](NewDeviceInput& i) {
         i.identificationMode = 1;
         i.mac = "02:5A:C7:09:00:01";
         i.ip = "0.0.0.0";
         i.ipMode = 0;
       },
       "Oven", "DS-4", "", "02:5A:C7:09:00:01", DeviceStatus::New, DetectionType::Local},
      {"short MAC in IP mode is dropped", [](NewDeviceInput& i) { i.mac = "02:5A:C7:"; }, "Oven", "DS-4", "10.0.0.9",
       "", DeviceStatus::New, DetectionType::Remote},
      {"IO-Link master",
       [](NewDeviceInput& i) {
         i.kind = DeviceKind::IoLinkMaster;
         i.model = "Jaxter IO-Link Master 8 PROFINET";
       },
       "Oven", "JX-8PN", "10.0.0.9", "", DeviceStatus::New, DetectionType::Remote},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    NewDeviceInput in = Valid();
    c.change(in);
    DeviceRecord r;
    r.ParentName = "Hall";
    ASSERT_FALSE(CheckNewDevice(in, table, &r).has_value());
    EXPECT_EQ(r.Name, c.name);
    EXPECT_EQ(r.ModelCode, c.model);
    EXPECT_EQ(r.IpAddress, c.ip);
    EXPECT_EQ(r.MacAddress, c.mac);
    EXPECT_EQ(r.Status, c.status);
    EXPECT_EQ(r.DetectionType, c.detection);
    // The caller sets the parent before the check, and the check has to leave it alone.
    EXPECT_EQ(r.ParentName, "Hall");
    EXPECT_EQ(r.InUse, 1);
  }
}

// A folder is offered all twelve types, while the three device parents tested below are offered a
// single one. The positions 1, 2, 8 and 11 are fixed by the order of the list, so inserting or
// moving a type means updating them.
TEST(NewDeviceTypeList, ByParentKind) {
  const std::vector<NewDeviceType> full = NewDeviceTypes(DeviceKind::Folder);
  // Stops the test before the fixed indexes below could reach past the end of a shorter list.
  ASSERT_EQ(full.size(), 12u);
  EXPECT_EQ(full[2].label, "Ketterly Ambrelle");
  EXPECT_TRUE(full[1].selectFirstModel);
  EXPECT_TRUE(full[2].selectFirstModel);
  EXPECT_EQ(full[8].label, "IO-Link Master");
  EXPECT_EQ(full[8].models.size(), 6u);
  EXPECT_EQ(full[11].models, (std::vector<std::string>{"Network Switch", "Serial/Ethernet Device"}));
  // Every model name finds its code again.
  for (const NewDeviceType& t : full) {
    for (const std::string& m : t.models) {
      SCOPED_TRACE(m);
      if (t.kind == DeviceKind::DeviceServer || t.kind == DeviceKind::DeviceServerSecondLine) {
        EXPECT_NE(ModelCodeFromLongName(m), kUnknownModel);
      }
      if (t.kind == DeviceKind::ManagedSwitch || t.kind == DeviceKind::UnmanagedSwitch) {
        EXPECT_NE(SwitchModelCodeFromName(m), kUnknownModel);
      }
      // This lookup signals failure differently: an unknown name comes back unchanged instead of
      // as kUnknownModel, so the result is compared with the name itself.
      if (t.kind == DeviceKind::IoLinkMaster) {
        EXPECT_NE(IOLinkShortModelCode(m), m);
      }
    }
  }
  for (int parent : {DeviceKind::DeviceServer, DeviceKind::IoLinkMaster, DeviceKind::OtherHardware}) {
    const std::vector<NewDeviceType> one = NewDeviceTypes(parent);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].kind, DeviceKind::OtherHardware);
    EXPECT_EQ(one[0].models, std::vector<std::string>{"Serial/Ethernet Device"});
  }
}

TEST(AssignIp, Checks) {
  // Mask and gateway are set only when given, so an empty string leaves the field at its default,
  // which the check accepts. The start is set even when blank, because it is required.
  const auto in = [](const char* start, const char* mask, const char* gw, int count, bool same) {
    AssignIpInput i;
    i.start = IpFields::FromText(start);
    if (*mask) i.mask = IpFields::FromText(mask);
    if (*gw) i.gateway = IpFields::FromText(gw);
    i.deviceCount = count;
    i.sameAddress = same;
    return i;
  };
  // True marks an address that can be handed out; only .251 is taken. Three devices from .250
  // therefore get .250, .252 and .253, while five would also need .254 and then .255, which is
  // refused.
  const auto used = [](const std::string& ip) { return ip != "10.0.0.251"; };
  const struct {
    const char* what;
    AssignIpInput input;
    const char* title;  // empty: accepted
    const char* refusal;
  } cases[] = {
      {"blank start", in("", "", "", 1, false), "Error ...", "Invalid IP Address!"},
      {"half start", in("10.0..5", "", "", 1, false), "Error ...", "Invalid IP Address!"},
      {"start out of range", in("10.0.0.300", "", "", 1, false), "Error ...", "Invalid IP Address!"},
      {"5 from .251", in("10.0.0.251", "", "", 5, false), "IP Range Error ...", nullptr},
      {"5 from .251, same address", in("10.0.0.251", "", "", 5, true), "", nullptr},
      {"half mask", in("10.0.0.1", "255.255..", "", 1, false), "Error ...", "Invalid Subnet Mask!"},
      {"bad gateway", in("10.0.0.1", "", "10.0.0.999", 1, false), "Error ...", "Invalid Default Gateway!"},
      {"3 from .250 around a used one", in("10.0.0.250", "255.255.255.0", "", 3, false), "", nullptr},
      {"5 from .250 around a used one", in("10.0.0.250", "", "", 5, false), "IP Range Error ...", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AssignIpResult result;
    const auto refusal = CheckAssignIp(c.input, used, &result);
    if (std::string(c.title).empty()) {
      EXPECT_FALSE(refusal.has_value());
    } else {
      ASSERT_TRUE(refusal.has_value());
      EXPECT_EQ(refusal->title, c.title);
      // The range rows carry a null text, so for them only the title is compared.
      if (c.refusal) {
        EXPECT_EQ(refusal->text, c.refusal);
      }
    }
  }
  // The table compares refusals only, so this call checks what an accepted input fills in. A
  // gateway that was not given comes out as an empty string.
  AssignIpResult result;
  ASSERT_FALSE(CheckAssignIp(in("10.0.0.250", "255.255.255.0", "", 3, false), used, &result));
  EXPECT_EQ(result.start, "10.0.0.250");
  EXPECT_EQ(result.mask, "255.255.255.0");
  EXPECT_EQ(result.gateway, "");
}

// The same settings and values are carried through the whole test. Each call compares against what
// the previous one stored, so only the newest change is reported.
TEST(Options, EachChangeStoredAndNamedOnce) {
  AppSettings s;
  // Settings hold milliseconds and the dialog seconds: 120000 here is 120 there, and 30 seconds is
  // stored as 30000.
  s.PollingInterval = 120000;
  OptionValues v = OptionValues::From(s);
  // Values just read from the settings must count as unchanged when applied back.
  EXPECT_TRUE(ApplyOptionValues(s, v).empty());
  v.pollingSeconds = 30;
  EXPECT_EQ(ApplyOptionValues(s, v), std::vector<std::string>{"User Changed the Polling Interval to  30 seconds"});
  EXPECT_EQ(s.PollingInterval, 30000);
  // Zero is a value like any other: it is stored and reported. With three changes at once, the
  // messages must come in the order listed, polling first.
  v.pollingSeconds = 0;
  v.alwaysScan = true;
  v.timestampNotes = true;
  EXPECT_EQ(ApplyOptionValues(s, v), (std::vector<std::string>{"User Changed the Polling Interval to  0 seconds",
                                                               "Enabled: \"Always Scan Network\"",
                                                               "Enabled: \"Timestamp device notes automatically\""}));
  EXPECT_EQ(s.PollingInterval, 0);
  v.alwaysScan = false;
  EXPECT_EQ(ApplyOptionValues(s, v), std::vector<std::string>{"Disabled: \"Always Scan Network\""});
  const OptionValues d = OptionValues::Defaults();
  EXPECT_EQ(d.pollingSeconds, 120);
  EXPECT_TRUE(d.saveSettingsOnExit && d.backupCopy && d.confirmExit && d.confirmClosingProperties);
  EXPECT_FALSE(d.alwaysScan || d.saveBeforePolling || d.timestampNotes);
}

TEST(Notes, StampOnlyChangedNotes) {
  // tm_year counts from 1900 and tm_mon from 0, so 126 and 11 appear in the stamp as 26 and 12.
  std::tm now{};
  now.tm_year = 126;
  now.tm_mon = 11;
  now.tm_mday = 7;
  now.tm_hour = 9;
  now.tm_min = 5;
  now.tm_sec = 3;
  // The stored form writes a line break as "$<". It has to be converted before comparing, or these
  // unchanged notes would look edited and be stamped.
  EXPECT_EQ(StampEditedNotes("a\nb", "a$<b", true, now), "a\nb");
  EXPECT_EQ(StampEditedNotes("a\nbc", "a$<b", true, now), "a\nbc\n[12/07/26, 09:05:03]\n");
  // The text already ends in a line break, so the stamp follows directly; the case above needed
  // one inserted first.
  EXPECT_EQ(StampEditedNotes("a\n", "", true, now), "a\n[12/07/26, 09:05:03]\n");
  EXPECT_EQ(StampEditedNotes("a\nbc", "a$<b", false, now), "a\nbc");
  // Notes that were cleared count as changed, yet stay empty rather than holding a lone stamp.
  EXPECT_EQ(StampEditedNotes("", "x", true, now), "");
}

// The texts contain what an INI-style reader could take for syntax: "=", section headers and
// comment marks. The others test length: 2047 line breaks take 4094 characters once each is stored
// as "$<".
TEST(Notes, AnyTypedTextSurvivesTheNotesFile) {
  TempDir dir;
  CProfileFile notes;
  notes.SetFileName(dir.File("n.lhnx"));
  notes.CreateNotesFile();
  const std::string texts[] = {
      "key=value\nsecond = line",    "[NOTES]\n[Device Notes]\nx=1",
      "; not a comment\n# nor this", std::string(600, 'n') + "\n" + std::string(1400, 'm'),
      std::string(2047, '\n'),
  };
  for (const std::string& t : texts) {
    SCOPED_TRACE(t.substr(0, 20));
    ASSERT_TRUE(WriteStoredNotes(notes, "Dev", NotesForStore(t)));
    // Written after the long or bracketed text and read back last, so damage to a neighbouring
    // entry shows up as well. The file is reused, so each round also replaces the notes of the
    // round before.
    ASSERT_TRUE(WriteStoredNotes(notes, "Other", "kept"));
    EXPECT_EQ(NotesForEdit(ReadStoredNotes(notes, "Dev")), t);
    EXPECT_EQ(ReadStoredNotes(notes, "Other"), "kept");
  }
}

// Model codes match exactly, so "ds-4" gets the general picture. A model that is not found falls
// back to a default for its kind. An IO-Link master can also be found by its serial number when
// the model is no help, as with "7202001234". Only a folder or no kind at all gives the banner,
// with id 0.
TEST(DetailPanes, PictureByKind) {
  const struct {
    const char* what;
    const char* model;
    const char* serial;
    int kind;
    int id;
    bool banner;
  } cases[] = {
      {"device server", "DS-4", "", DeviceKind::DeviceServer, 2009, false},
      {"unknown device server", "NOPE", "", DeviceKind::DeviceServer, picture::kDeviceServerGeneral, false},
      {"case matters", "ds-4", "", DeviceKind::DeviceServerSecondLine, picture::kDeviceServerGeneral, false},
      {"managed switch", "BMS-8T", "", DeviceKind::ManagedSwitch, 2102, false},
      {"unknown switch", "X", "", DeviceKind::UnmanagedSwitch, picture::kSwitchDefault, false},
      {"other switch", "", "", DeviceKind::OtherSwitch, picture::kOtherHardware, false},
      {"other hardware", "", "", DeviceKind::OtherHardware, picture::kOtherHardware, false},
      {"Ambrelle", "AMB-100", "", DeviceKind::AmbrelleDevice, 2090, false},
      {"unknown Ambrelle", "X", "", DeviceKind::AmbrelleDevice, picture::kAmbrelleDefault, false},
      {"master by serial", "unknown", "7202001234", DeviceKind::IoLinkMaster, 2203, false},
      {"master by model", "JX-4MB", "", DeviceKind::IoLinkMaster, 2204, false},
      {"unknown master", "X", "9999", DeviceKind::IoLinkMaster, picture::kIoLinkDefault, false},
      {"folder", "", "", DeviceKind::Folder, 0, true},
      {"nothing", "", "", 0, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const DetailPicture p = ChooseDetailPicture(c.model, c.serial, c.kind);
    EXPECT_EQ(p.id, c.id);
    EXPECT_EQ(p.banner, c.banner);
  }
}

TEST(DetailPanes, SummaryAndNotesTexts) {
  EXPECT_EQ(DetailSummaryText(std::nullopt), "");
  DeviceRecord r;
  r.Name = "Line 1";
  r.Kind = DeviceKind::Folder;
  // A folder shows its name alone, without empty lines for model, address or software.
  EXPECT_EQ(DetailSummaryText(r), "Name : Line 1");
  r.Name = "Press";
  r.ModelCode = "DS-4";
  r.IpAddress = "10.0.0.5";
  r.SoftwareVersion = "V2.1";
  r.Status = DeviceStatus::OnLine;
  // Lines are joined by "\r\n" with none at the end, and OnLine adds no status line.
  EXPECT_EQ(DetailSummaryText(r), "Name : Press\r\nDevice Model : DS-4\r\nIP Address : 10.0.0.5\r\nSoftware : V2.1");
  r.Status = DeviceStatus::Rebooting;
  // Cuts the text at its last line break, which shows that the status comes last.
  EXPECT_EQ(DetailSummaryText(r).substr(DetailSummaryText(r).rfind("\r\n")), "\r\nStatus : Rebooting");
  // These states must add no status line. The number is streamed into the message because the loop
  // has no SCOPED_TRACE.
  for (int quiet : {0, 1, 7, 9, 12}) {
    r.Status = quiet;
    EXPECT_EQ(DetailSummaryText(r).find("Status"), std::string::npos) << quiet;
  }
  EXPECT_EQ(DetailNotesText(""), "Use menu or toolbar to add notes in this area.");
  // The pane needs "\r\n" where the stored notes have "$<"; the text for editing uses a plain "\n"
  // instead.
  EXPECT_EQ(DetailNotesText("one$<two"), "one\r\ntwo");
}

}  // namespace
}  // namespace lh::console::test
