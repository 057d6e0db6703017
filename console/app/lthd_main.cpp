// lthd: the device-management console.
#include "app/lthd_app.hpp"
#include "lhlib/lhlib_library.hpp"
#include "lhlib/linked_jxlib.hpp"
#include "lhlib/linked_lhlib.hpp"
#include "mainwindow/main_frame.hpp"
#include "mainwindow/polling_window.hpp"
#include "properties/device_dlg.hpp"
#include "properties/properties_windows.hpp"
#include "properties/window_layers.hpp"
#include "shared/bus_events.hpp"

#include <wx/init.h>

int main(int argc, char** argv) {
  using namespace lh::console;
  // Constructed in their order before the application object, destroyed after it.
  ConsoleGlobals globals;
  LHLibProtocolLibrary library;
  LhLibProtocol deviceServers(LinkedLhLibEntryPoints());
  BfLibProtocol switches(LinkedBfLibEntryPoints());
  CSecureChannelInfo secureInfo(globals.SecureChannel);
  JxLibProtocol ioLinkMasters(LinkedJxLibEntryPoints());
  BusBroadcaster broadcaster(ConsoleBus());
  PropertiesDeps propertiesDeps;
  propertiesDeps.globals = &globals;
  // Recounts first, so the list and the tree are redrawn after the counts are renewed; before a
  // main frame exists only the recount is done.
  propertiesDeps.tableChanged = [&globals] {
    globals.DeviceTable.RecountChildDevices();
    if (CMainFrame* frame = CMainFrame::Instance()) {
      frame->ViewRefresh().RebuildDeviceList();
      frame->ViewRefresh().RefreshTree();
    }
  };
  // The windows' device calls go through the main frame's live layers.
  ConnectWindowLayers(propertiesDeps, [] {
    // Looked up at each call, not stored: the frame may not exist yet, or may have no polling
    // parts, and then the layers come back empty.
    CMainFrame* frame = CMainFrame::Instance();
    PollingParts* parts = frame ? frame->Polling() : nullptr;
    if (!parts) return WindowLayers{};
    return WindowLayers{&parts->deviceServers, &parts->maintenance, parts->switches.get(), &parts->ioLink};
  });
  CPropertiesWindows properties(std::move(propertiesDeps));
  SetPropertiesOpener(&properties);
  const auto factory = [&](ConsoleGlobals& g, CLTHDDoc& doc, const CommandLineInfo& info) {
    wxFrame* frame = MakeMainFrame(g, doc, info, library, ConsoleLibraryNames(), &deviceServers, &secureInfo,
                                   &ioLinkMasters, &switches);
    // propertiesDeps was moved from above, so the boxes are set in the object that properties
    // holds. A null frame, or one of another type, fails the cast and leaves them as they are.
    if (auto* main = dynamic_cast<CMainFrame*>(frame)) properties.Deps().boxes = main->Boxes();
    return frame;
  };
  // The framework takes ownership and deletes the application before wxEntry returns, so the
  // references it holds to these locals stay valid for its whole life.
  wxApp::SetInstance(new CLTHDApp(globals, factory, &broadcaster));
  return wxEntry(argc, argv);
}
