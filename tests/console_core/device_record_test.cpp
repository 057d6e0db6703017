/*
 * Checks the plain data underneath the device table: the display text of a status code, the reset
 * and copy behaviour of a device record, and the lookup of fixed texts by id. Each test stands
 * alone and works on local values, with no table or fixture behind it.
 */
#include "core/table/device_record.hpp"
#include "core/base/string_table.hpp"

#include <gtest/gtest.h>

namespace lh::console {
namespace {

TEST(DeviceRecord, StatusTextTable) {
  // The last three rows lie outside the known codes 0 to 17, just above, just below and far above;
  // they must give an empty text, not a neighbour's.
  const struct {
    int status;
    const char* text;
  } cases[] = {
      {0, "OFF-LINE"},
      {1, "ON-LINE"},
      {2, "Rebooting"},
      {3, "Failed to reboot"},
      {4, "Uploading Firmware ..."},
      {5, "Firmware uploaded"},
      {6, "Failed to upload firmware"},
      {7, "MAC doesn't match the IP"},
      {8, "ON-LINE (TCP)"},
      {9, "Initializing ..."},
      {10, "New ..."},
      {11, "ON-LINE"},
      {12, "ON-LINE"},
      {13, "ON-LINE (TCP)"},
      {14, "LEDs are flashing"},
      {15, "Failed to access device tracker"},
      {16, "Reset to factory default"},
      {17, "Failed to reset to factory default"},
      {18, ""},
      {-1, ""},
      {1000, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    EXPECT_EQ(StatusText(c.status), c.text);
  }
}

TEST(DeviceRecord, ResetStateHasLocalDetectionAndUnreadBootTimeout) {
  DeviceRecord r;
  // Fields are first moved away from their reset values, otherwise a Reset that skipped one of
  // them would go unnoticed.
  r.Name = "x";
  r.DetectionType = DetectionType::Remote;
  r.BootTimeout = 3;
  r.InUse = 1;
  r.CapabilityFlags = 0x0C;
  r.Reset();
  EXPECT_EQ(r.DetectionType, 1);
  // An unread boot timeout is 0xFF rather than 0, so it differs from the 3 set above and from a
  // zeroed field.
  EXPECT_EQ(r.BootTimeout, 0xFF);
  EXPECT_EQ(r.InUse, 0);
  EXPECT_EQ(r.CapabilityFlags, 0);
  EXPECT_TRUE(r.Name.empty());
}

TEST(DeviceRecord, CopyCarriesEveryFieldIncludingFlagsAndBytes) {
  DeviceRecord a;
  a.Name = "n";
  a.PropertiesWindowOpen = 1;
  a.TreeExpanded = 1;
  a.CapabilityFlags = 0x04;
  a.BootTimeout = 7;
  a.OnlineChildCount = 3;
  DeviceRecord b;
  // Binding the result to a reference lets the next check compare addresses: assignment must
  // return b itself, not a copy.
  DeviceRecord& same = (b = a);
  EXPECT_EQ(&same, &b);
  EXPECT_EQ(b.PropertiesWindowOpen, 1);
  EXPECT_EQ(b.TreeExpanded, 1);
  EXPECT_EQ(b.CapabilityFlags, 0x04);
  EXPECT_EQ(b.BootTimeout, 7);
  EXPECT_EQ(b.OnlineChildCount, 3);
  EXPECT_EQ(b.Name, "n");
}

TEST(StringTable, TextsByIdAndUnknownIdsEmpty) {
  EXPECT_EQ(LoadResString(670), "Limit reached!\t");
  EXPECT_EQ(LoadResString(526), "Duplicate IP address detected !\t\n");
  EXPECT_EQ(LoadResString(248), "Software\\Vardane Corporation\\Lanterhold");
  EXPECT_EQ(LoadResString(457), "User issued the \"Delete\" command on selected item(s) from the list");
  EXPECT_EQ(LoadResString(57344), "Lanterhold");
  EXPECT_EQ(LoadResString(1), "");
  // Id 669 sits right below the known 670, so the lookup has to match the id exactly.
  EXPECT_EQ(LoadResString(669), "");
}

}  // namespace
}  // namespace lh::console
