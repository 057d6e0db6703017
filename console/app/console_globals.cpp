#include "console_globals.hpp"

#include "console_helpers.hpp"
#include "session_file.hpp"

namespace lh::console {

int AmbrelleLayer::AmbrelleRefreshDevice(const std::string& name) { return ::lh::console::AmbrelleRefreshDevice(name); }

void WireConsoleGlobals(ConsoleGlobals& g, MessageBoxService* boxes, WindowBroadcaster* broadcaster) {
  g.Settings.Configure(GetProgramPath("LTHDCfg.ini"), GetProgramPath("LTHDLog.lhl"), boxes);
  for (CProfileFile* file : {&g.EventLog, &g.NotesFile}) {
    file->SetMessageBoxes(boxes);
    file->SetSettings(&g.Settings);
  }
  TableEnvironment env;
  env.settings = &g.Settings;
  env.eventLog = &g.EventLog;
  env.notesFile = &g.NotesFile;
  env.boxes = boxes;
  env.broadcaster = broadcaster;
  env.defaultSessionPath = GetProgramPath(kDefaultSessionName);
  env.backupSessionPath = GetProgramPath(kBackupSessionName);
  env.secondLinePrefix = kSecondLinePrefix;
  g.DeviceTable.SetEnvironment(std::move(env));
  FamilyLayers layers;
  layers.ambrelle = &g.Ambrelle;
  g.DeviceTable.SetFamilyLayers(layers);
}

}  // namespace lh::console
