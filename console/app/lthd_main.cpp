// lthd: the device-management console.
#include "bus_events.hpp"
#include "device_dlg.hpp"
#include "lhlib_library.hpp"
#include "linked_jxlib.hpp"
#include "linked_lhlib.hpp"
#include "lthd_app.hpp"
#include "main_frame.hpp"
#include "polling_window.hpp"
#include "properties_windows.hpp"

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
  propertiesDeps.tableChanged = [&globals] {
    globals.DeviceTable.RecountChildDevices();
    if (CMainFrame* frame = CMainFrame::Instance()) {
      frame->ViewRefresh().RebuildDeviceList();
      frame->ViewRefresh().RefreshTree();
    }
  };
  propertiesDeps.ioLinkGetData = [](const std::string& name, const std::string& apiPath) {
    CMainFrame* frame = CMainFrame::Instance();
    PollingParts* parts = frame ? frame->Polling() : nullptr;
    return parts ? parts->ioLink.IOLinkGetData(name, apiPath) : std::string();
  };
  // The device servers' writes of Apply go through the main frame's live layers.
  const auto withParts = [](auto call) {
    return [call](const std::string& name) {
      CMainFrame* frame = CMainFrame::Instance();
      PollingParts* parts = frame ? frame->Polling() : nullptr;
      return parts ? call(*parts, name) : 0;
    };
  };
  propertiesDeps.setDeviceIpInfo =
      withParts([](PollingParts& p, const std::string& n) { return p.maintenance.SetDeviceIpInfo(n); });
  propertiesDeps.setBootloaderTimeout =
      withParts([](PollingParts& p, const std::string& n) { return p.maintenance.SetBootloaderTimeout(n); });
  propertiesDeps.webRebootDevice =
      withParts([](PollingParts& p, const std::string& n) { return p.maintenance.WebRebootDevice(n); });
  propertiesDeps.refreshDevice =
      withParts([](PollingParts& p, const std::string& n) { return p.deviceServers.RefreshDevice(n, 0); });
  const auto withRow = [](auto call) {
    return [call](const std::string& name, const DeviceRecord& row) {
      CMainFrame* frame = CMainFrame::Instance();
      PollingParts* parts = frame ? frame->Polling() : nullptr;
      return parts ? call(*parts, name, row) : 0;
    };
  };
  propertiesDeps.setSwitchDhcpMode = withRow([](PollingParts& p, const std::string& n, const DeviceRecord& r) {
    return p.switches ? p.switches->SetSwitchDhcpMode(n, &r) : 0;
  });
  propertiesDeps.setSwitchIpSettings = withRow([](PollingParts& p, const std::string& n, const DeviceRecord& r) {
    return p.switches ? p.switches->SetSwitchIpSettings(n, &r) : 0;
  });
  propertiesDeps.ioLinkSetIpSettings = withRow(
      [](PollingParts& p, const std::string& n, const DeviceRecord& r) { return p.ioLink.IOLinkSetIPSettings(n, &r); });
  propertiesDeps.ioLinkRefreshDevice =
      withParts([](PollingParts& p, const std::string& n) { return p.ioLink.IOLinkRefreshDevice(n); });
  propertiesDeps.ioLinkPostConfig = [&globals](const std::string& n, const std::string& text) {
    return PostIoLinkConfigText(globals, n, text);
  };
  CPropertiesWindows properties(std::move(propertiesDeps));
  SetPropertiesOpener(&properties);
  const auto factory = [&](ConsoleGlobals& g, CLTHDDoc& doc, const CommandLineInfo& info) {
    wxFrame* frame = MakeMainFrame(g, doc, info, library, ConsoleLibraryNames(), &deviceServers, &secureInfo,
                                   &ioLinkMasters, &switches);
    if (auto* main = dynamic_cast<CMainFrame*>(frame)) properties.Deps().boxes = main->Boxes();
    return frame;
  };
  wxApp::SetInstance(new CLTHDApp(globals, factory, &broadcaster));
  return wxEntry(argc, argv);
}
