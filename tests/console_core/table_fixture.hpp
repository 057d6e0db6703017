// A device table wired to a settings block, an event log and a notes file in a temporary
// folder, with recording fakes for boxes and broadcasts.
#pragma once

#include "core/files/app_settings.hpp"
#include "core/files/profile_file.hpp"
#include "core/table/device_table.hpp"
#include "core_test_util.hpp"

#include "ini/ini_file.hpp"

#include <gtest/gtest.h>

#include <tuple>

namespace lh::console::test {

inline DeviceRecord Device(const std::string& name, int kind, const std::string& parent = "ROOT", int status = 1) {
  DeviceRecord r;
  r.Name = name;
  r.Kind = kind;
  r.ParentName = parent;
  r.Status = status;
  r.ModelCode = "M";
  return r;
}

// A row in use and on line for a simulated device of model KT-2400.
inline DeviceRecord OnLineRow(const std::string& name, int kind, const std::string& parent, const std::string& ip,
                              const std::string& mask, const std::string& mac, const std::string& version) {
  DeviceRecord r = Device(name, kind, parent, DeviceStatus::OnLine);
  r.ModelCode = "KT-2400";
  r.InUse = 1;
  std::tie(r.IpAddress, r.SubnetMask, r.MacAddress, r.SoftwareVersion) = std::tie(ip, mask, mac, version);
  return r;
}

class TableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings.EnableLogging = 1;
    settings.LogApplicationEvents = 1;
    settings.SaveBackupCopy = 1;
    eventLog.SetFileName(dir.File("log.lhl"));
    eventLog.SetSettings(&settings);
    notes.SetFileName(dir.File("LTHDDefSes.lhnx"));
    TableEnvironment env;
    env.settings = &settings;
    env.eventLog = &eventLog;
    env.notesFile = &notes;
    env.boxes = &boxes;
    env.broadcaster = &broadcaster;
    env.defaultSessionPath = dir.File("LTHDDefSes.lhsx");
    env.backupSessionPath = dir.File("LTHDDefSes_Backup.lhsx");
    env.secondLinePrefix = "KX";
    table.SetEnvironment(env);
  }

  // The texts of the log's entries, in key order, without date, time and type.
  std::vector<std::string> LoggedTexts() {
    std::vector<std::string> texts;
    const std::string path = eventLog.FilePath();
    const int n = std::atoi(ini::GetString(path, "Events", "Events Count", "0", 254).value.c_str());
    for (int i = 1; i <= n; ++i) {
      const std::string entry = ini::GetString(path, "Events", "Event" + std::to_string(i), "", 4096).value;
      const auto tab = entry.find("\t  ");
      texts.push_back(tab == std::string::npos ? entry : entry.substr(tab + 3));
    }
    return texts;
  }

  TempDir dir;
  AppSettings settings;
  CProfileFile eventLog;
  CProfileFile notes;
  RecordingBoxes boxes;
  RecordingBroadcaster broadcaster;
  CUIStruct table;
};

}  // namespace lh::console::test
