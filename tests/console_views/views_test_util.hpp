// Shared pieces of the views' tests under Xvfb: the fixture plant, real mouse input on the
// tree and the list, and screen colours.
#pragma once

#include "core/table/device_table.hpp"
#include "gui_util.hpp"
#include "mainwindow/list_view.hpp"
#include "mainwindow/tree_view.hpp"
#include "xvfb.hpp"

#include <gtest/gtest.h>
#include <wx/image.h>
#include <wx/uiaction.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace lh::console::views_test {

using namespace std::chrono_literals;

inline DeviceRecord Device(const std::string& name, int kind, const std::string& parent, int status,
                           const std::string& ip) {
  DeviceRecord r;
  r.Name = name;
  r.Kind = kind;
  r.ParentName = parent;
  r.Status = status;
  r.IpAddress = ip;
  r.ModelCode = kind == DeviceKind::ManagedSwitch ? "BF-8T" : kind == DeviceKind::IoLinkMaster ? "JX-4" : "KX-100";
  r.MacAddress = "00:0A:5E:00:00:" + std::to_string(10 + static_cast<int>(name.size()));
  r.SoftwareVersion = "V 2.4";
  return r;
}

// The plant of the fixture session: two folders (the first expanded), five devices in them,
// one device at the top with hardware attached.
inline void WriteFixtureSession(const std::string& path) {
  CUIStruct t;
  t.AddFolderNode("ROOT", "Hall A");
  t.AddFolderNode("ROOT", "Hall B");
  t.AddDeviceNode(Device("Pump [A]", DeviceKind::DeviceServer, "Hall A", DeviceStatus::OnLine, "10.0.0.9"));
  t.AddDeviceNode(Device("Press 2", DeviceKind::DeviceServer, "Hall A", DeviceStatus::OffLine, "10.0.0.10"));
  t.AddDeviceNode(Device("Line switch", DeviceKind::ManagedSwitch, "Hall A", DeviceStatus::OnLineTcp, "10.0.0.100"));
  t.AddDeviceNode(Device("Conveyor IO", DeviceKind::IoLinkMaster, "Hall A", DeviceStatus::Rebooting, "10.0.0.9"));
  t.AddDeviceNode(Device("Spare", DeviceKind::DeviceServer, "Hall B", DeviceStatus::OnLine, "255.255.255.255"));
  t.AddDeviceNode(Device("Gateway", DeviceKind::DeviceServer, "ROOT", DeviceStatus::OnLine, "10.0.1.1"));
  t.AddDeviceNode(Device("Scale", DeviceKind::OtherHardware, "Gateway", DeviceStatus::OnLine, ""));
  t.SetNodeExpanded("Hall A", true);
  ASSERT_EQ(t.SaveSession(path), 1);
}

// Top-level tree items as (label, node name).
inline std::vector<std::pair<std::string, std::string>> TopTreeItems(const CLHTreeView& tree) {
  std::vector<std::pair<std::string, std::string>> out;
  wxTreeItemIdValue cookie;
  const wxTreeItemId root = tree.GetRootItem();
  for (wxTreeItemId i = tree.GetFirstChild(root, cookie); i.IsOk(); i = tree.GetNextChild(root, cookie)) {
    out.emplace_back(tree.GetItemText(i).utf8_string(), tree.NodeNameOfItem(i));
  }
  return out;
}

inline std::vector<std::string> ListColumnTexts(const CLHListView& list, int column) {
  std::vector<std::string> out;
  for (const auto& r : list.Rows()) out.push_back(r.cells[column]);
  return out;
}

inline void Click(const wxPoint& screen, int modifiers = 0, int button = wxMOUSE_BTN_LEFT) {
  wxUIActionSimulator sim;
  sim.MouseMove(screen);
  lh::test::Pump(60ms);
  if (modifiers & wxMOD_CONTROL) sim.KeyDown(WXK_CONTROL);
  if (modifiers & wxMOD_SHIFT) sim.KeyDown(WXK_SHIFT);
  sim.MouseClick(button);
  lh::test::Pump(60ms);
  if (modifiers & wxMOD_SHIFT) sim.KeyUp(WXK_SHIFT);
  if (modifiers & wxMOD_CONTROL) sim.KeyUp(WXK_CONTROL);
  lh::test::Pump(150ms);
}

// Clicks the middle of a tree item's label.
inline void ClickTreeItemLabel(CLHTreeView& tree, const wxTreeItemId& item, int modifiers = 0) {
  wxRect r;
  ASSERT_TRUE(tree.GetBoundingRect(item, r, true));
  Click(tree.ClientToScreen(wxPoint(r.x + r.width / 2, r.y + r.height / 2)), modifiers);
}

// Screen point in the middle of a list cell.
inline wxPoint ListCellPoint(CLHListView& list, int row, int column) {
  const wxRect r = list.GetItemRect(list.ItemAt(row), list.ColumnOf(column));
  return list.ClientToScreen(wxPoint(r.x + r.width / 2, r.y + r.height / 2));
}

// Screen point in the header of a column (by its place: the columns are not moved here).
inline wxPoint HeaderPoint(CLHListView& list, int column) {
  int x = 0;
  for (int c = 0; c < column; ++c) x += list.ColumnOf(c)->GetWidth();
  return list.ClientToScreen(wxPoint(x + list.ColumnOf(column)->GetWidth() / 2, 12));
}

inline wxImage Screen() {
  const std::string path = (std::filesystem::temp_directory_path() / "lhviews-screen.png").string();
  EXPECT_TRUE(lh::test::SaveScreenshot(path));
  wxImage img(path, wxBITMAP_TYPE_PNG);
  std::filesystem::remove(path);
  return img;
}

// Pixels in the rectangle within 20 of the colour in each channel.
inline int CountColour(const wxImage& img, const wxRect& r, const wxColour& c) {
  int n = 0;
  for (int y = std::max(0, r.y); y < std::min(img.GetHeight(), r.GetBottom() + 1); ++y) {
    for (int x = std::max(0, r.x); x < std::min(img.GetWidth(), r.GetRight() + 1); ++x) {
      if (std::abs(img.GetRed(x, y) - c.Red()) < 20 && std::abs(img.GetGreen(x, y) - c.Green()) < 20 &&
          std::abs(img.GetBlue(x, y) - c.Blue()) < 20) {
        ++n;
      }
    }
  }
  return n;
}

// The text typed in place for a rename: 120 characters and one more.
inline std::string LongName() { return std::string(100, 'p') + "0123456789abcdefghij" + "z"; }

}  // namespace lh::console::views_test
