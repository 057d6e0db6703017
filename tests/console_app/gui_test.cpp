// The console's small windows and window helpers under Xvfb.
#include "core/files/app_settings.hpp"
#include "gui_util.hpp"
#include "modal_answers.hpp"
#include "shared/about_dlg.hpp"
#include "shared/console_globals.hpp"
#include "shared/credentials_dlg.hpp"
#include "shared/device_pictures.hpp"
#include "shared/gui_helpers.hpp"
#include "shared/kyc2dc_dlg.hpp"
#include "test_files.hpp"
#include "test_servers.hpp"
#include "tls_certs.hpp"
#include "xvfb.hpp"

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/panel.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/treectrl.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

using namespace lh::console;
using lh::test::FixturePath;
using lh::test::FreshFolder;
using lh::test::ReadBytes;
using lh::test::WriteBytes;

namespace {

// Exercises the console's dialogs, drawn pictures, tree helpers, document and help openers, and
// HTTP logins on a real display. Tests pump the event loop until a window is up, then send button
// events or queue answers for modal dialogs before the click that opens them. Message boxes go to
// a recorder instead of the screen, so a test can count and read them. The openers are replaced by
// scripts that leave their arguments in files. Several helpers set process-wide state, so each
// test has to put it back before the next one runs.
struct ShownBox {
  std::string text;
  std::string title;
  BoxIcon icon;
};

// Returns at once instead of waiting for a user, so the code under test is not held in a modal
// loop. The mutex lets one thread report a box while another reads the list.
class RecordingBoxes : public MessageBoxService {
 public:
  void ShowMessageBox(const std::string& text, const std::string& title, BoxIcon icon) override {
    std::lock_guard<std::mutex> lock(mutex_);
    boxes_.push_back({text, title, icon});
  }
  // Hands out a copy made under the lock, so callers can index it freely. Boxes that arrive later
  // are not in that copy.
  std::vector<ShownBox> Boxes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return boxes_;
  }
  std::size_t Count() { return Boxes().size(); }

 private:
  std::mutex mutex_;
  std::vector<ShownBox> boxes_;
};

// The pump gives the window time to paint before the capture. A failed save is recorded, but the
// test goes on.
void Screenshot(const std::string& name) {
  lh::test::Pump(std::chrono::milliseconds(300));
  EXPECT_TRUE(lh::test::SaveScreenshot(lh::test::ArtifactDir() + "/" + name));
}

// Counts the separate areas of one colour in a bitmap.
int CountBlobs(const wxImage& img, const wxColour& colour) {
  const int w = img.GetWidth();
  const int h = img.GetHeight();
  // One flag per pixel, row by row, at index y * w + x. The width is widened before the
  // multiplication so the size is not computed in int.
  std::vector<char> seen(static_cast<std::size_t>(w) * h, 0);
  auto is = [&](int x, int y) {
    return img.GetRed(x, y) == colour.Red() && img.GetGreen(x, y) == colour.Green() &&
           img.GetBlue(x, y) == colour.Blue();
  };
  int blobs = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // Only a matching pixel that no earlier fill has reached starts a new area, which is why
      // each area is counted once however many pixels it has.
      if (seen[y * w + x] || !is(x, y)) continue;
      ++blobs;
      // The fill keeps its own stack instead of recursing, so a large area cannot exhaust the call
      // stack.
      std::vector<std::pair<int, int>> stack{{x, y}};
      seen[y * w + x] = 1;
      while (!stack.empty()) {
        auto [cx, cy] = stack.back();
        stack.pop_back();
        // Only the four side neighbours connect. Matching pixels at (0,0) and (1,1) with other
        // colours at (1,0) and (0,1) therefore count as two areas.
        for (auto [dx, dy] : {std::pair{1, 0}, std::pair{-1, 0}, std::pair{0, 1}, std::pair{0, -1}}) {
          const int nx = cx + dx;
          const int ny = cy + dy;
          // The range tests must come first, because they keep the index into seen and the pixel
          // reads inside the image.
          if (nx < 0 || ny < 0 || nx >= w || ny >= h || seen[ny * w + nx] || !is(nx, ny)) continue;
          // Marked when pushed rather than when popped, so a pixel reached from two sides goes on
          // the stack only once.
          seen[ny * w + nx] = 1;
          stack.push_back({nx, ny});
        }
      }
    }
  }
  return blobs;
}

TEST(AboutBox, OpensWithTheVersion) {
  struct Case {
    // Optional keeps "no version known" apart from an empty version string. Both have to show the
    // question marks.
    std::optional<std::string> installed;
    const char* shown;
  };
  const Case cases[] = {{std::string("2.1.4"), "2.1.4"},
                        {std::string("10.2.17"), "???"},
                        {std::nullopt, "???"},
                        {std::string(""), "???"}};
  for (const Case& c : cases) {
    // These dialogs are not shown, so they can live on the stack. The one shown below is on the
    // heap because it is removed through Destroy.
    CAboutDlg dlg(nullptr, c.installed);
    EXPECT_EQ(dlg.VersionText(), c.shown);
    EXPECT_EQ(dlg.GetId(), CAboutDlg::kDialogId);
  }
  auto* dlg = new CAboutDlg(nullptr);
  EXPECT_EQ(dlg->GetTitle(), "About Lanterhold");
  // The cast gives null when the id is missing or belongs to another kind of control, so the
  // assertion below covers both.
  auto* version = wxDynamicCast(dlg->FindWindow(CAboutDlg::kVersionId), wxStaticText);
  ASSERT_NE(version, nullptr);
  EXPECT_EQ(version->GetLabel(), AboutVersionText(InstalledVersion()));
  EXPECT_NE(version->GetLabel(), "???");  // this build knows its version
  ASSERT_NE(dlg->FindWindow(wxID_OK), nullptr);
  dlg->Show();
  ASSERT_TRUE(lh::test::PumpUntil([&] { return dlg->IsShownOnScreen(); }));
  Screenshot("about_box.png");
  // For a top-level window Destroy only queues the deletion. The pump after it lets the deletion
  // happen before the next test starts.
  dlg->Destroy();
  lh::test::Pump(std::chrono::milliseconds(50));
}

// A converter dialog whose file pickers answer from the test.
class TestKyc2DcDlg : public CKyc2DcDlg {
 public:
  using CKyc2DcDlg::CKyc2DcDlg;
  // No value stands for a cancelled chooser. A test sets these before the click that asks for
  // them.
  std::optional<std::string> source, target;

 protected:
  std::optional<std::string> PickSourceFile() override { return source; }
  std::optional<std::string> PickTargetFile() override { return target; }
};

// ProcessEvent runs the handler directly, so when Click returns the handler has finished, along
// with any modal dialog it opened. The id must belong to a control inside dlg, as the lookup is
// not checked.
void Click(wxWindow* dlg, int id) {
  wxCommandEvent e(wxEVT_BUTTON, id);
  e.SetEventObject(dlg->FindWindow(id));
  dlg->FindWindow(id)->GetEventHandler()->ProcessEvent(e);
}

// The target chosen in the real chooser: a name typed without its extension that names an
// existing .dc file is replaced only after the question; No goes back to the chooser.
TEST(ConverterDialog, ATargetThatExistsIsReplacedOnlyAfterTheQuestion) {
  const std::string dir = FreshFolder();
  // The content is compared again at the end, to show that choosing a target does not write to it.
  WriteBytes(dir + "/ds4.dc", "[Device ID]\nDevice Name=A\n");
  SettingKeyTable general(SettingKeyTable::Which::kGeneral);
  SettingKeyTable port(SettingKeyTable::Which::kPort);
  RecordingBoxes boxes;
  auto* dlg = new CKyc2DcDlg(nullptr, general, port, &boxes);
  dlg->Show();
  ASSERT_TRUE(lh::test::PumpUntil([&] { return dlg->IsShownOnScreen(); }));
  // Neither path exists on disk. This test only chooses a target and does not convert.
  dlg->SetPaths(dir + "/unit.kyc", dir + "/unit-CONVERTED.dc");
  using Answers = lh::test::ModalAnswers;
  {
    // No, then the chooser cancelled: the proposal stays.
    Answers answers;
    // Answers are used in the order queued and must be in place before the click, which does not
    // return until the dialogs it opens are closed.
    answers.Then(Answers::ChooseFile(dir + "/ds4")).Then(Answers::Press(wxID_NO)).Then(Answers::Press(wxID_CANCEL));
    Click(dlg, CKyc2DcDlg::kBrowseTargetId);
    EXPECT_EQ(answers.Waiting(), 0u);
    // An assertion, since the lines below index the list.
    ASSERT_EQ(answers.Seen().size(), 3u);
    // The name given was "ds4", yet the question names "ds4.dc": the extension is added before the
    // check for an existing file.
    EXPECT_EQ(answers.Seen()[1].message, "A file named \"ds4.dc\" already exists.\nDo you want to replace it?");
    // A chooser in third place is the proof that No leads back to choosing rather than ending the
    // browse.
    EXPECT_TRUE(answers.Seen()[2].fileChooser);
    EXPECT_EQ(dlg->TargetPath(), dir + "/unit-CONVERTED.dc");
  }
  {
    Answers answers;
    answers.Then(Answers::ChooseFile(dir + "/ds4")).Then(Answers::Press(wxID_YES));
    Click(dlg, CKyc2DcDlg::kBrowseTargetId);
    EXPECT_EQ(answers.Waiting(), 0u);
    EXPECT_EQ(dlg->TargetPath(), dir + "/ds4.dc");
  }
  // Yes only settles the path. The old file keeps its bytes as long as nothing is converted.
  EXPECT_EQ(ReadBytes(dir + "/ds4.dc"), "[Device ID]\nDevice Name=A\n");
  dlg->Destroy();
  lh::test::Pump(std::chrono::milliseconds(50));
}

TEST(ConverterDialog, ConvertsTheChosenFile) {
  const std::string dir = FreshFolder();
  const std::string source = dir + "/legacy_unit.kyc";
  // Works on a copy, because the proposed target lies beside the source and would otherwise point
  // into the fixture folder.
  WriteBytes(source, ReadBytes(FixturePath("legacy_unit.kyc")));
  SettingKeyTable general(SettingKeyTable::Which::kGeneral);
  SettingKeyTable port(SettingKeyTable::Which::kPort);
  RecordingBoxes boxes;

  // The pickers return no value until the test sets them, so an early browse acts like a cancelled
  // one.
  auto* dlg = new TestKyc2DcDlg(nullptr, general, port, &boxes);
  EXPECT_EQ(dlg->GetTitle(), "Ketterly Calvorin Configuration file converter");
  for (int id : {CKyc2DcDlg::kSourceEditId, CKyc2DcDlg::kBrowseSourceId, CKyc2DcDlg::kTargetEditId,
                 CKyc2DcDlg::kBrowseTargetId, CKyc2DcDlg::kConvertId, static_cast<int>(wxID_CANCEL)}) {
    EXPECT_NE(dlg->FindWindow(id), nullptr) << id;
  }
  dlg->Show();
  ASSERT_TRUE(lh::test::PumpUntil([&] { return dlg->IsShownOnScreen(); }));

  // Browsing the source proposes a target beside it.
  dlg->source = source;
  Click(dlg, CKyc2DcDlg::kBrowseSourceId);
  EXPECT_EQ(dlg->SourcePath(), source);
  EXPECT_EQ(dlg->TargetPath(), dir + "/legacy_unit-CONVERTED.dc");
  // A cancelled target dialog keeps the proposal; a chosen new file replaces it.
  Click(dlg, CKyc2DcDlg::kBrowseTargetId);
  EXPECT_EQ(dlg->TargetPath(), dir + "/legacy_unit-CONVERTED.dc");
  dlg->target = dir + "/new.dc";
  Click(dlg, CKyc2DcDlg::kBrowseTargetId);
  EXPECT_EQ(dlg->TargetPath(), dir + "/new.dc");
  Screenshot("converter_dialog.png");

  // Enter does not close the dialog or convert: no button is the default.
  EXPECT_EQ(dlg->GetDefaultItem(), nullptr);
  // Sent to the dialog itself, as wx offers this event before normal key handling. The check then
  // does not depend on which control has the focus.
  wxKeyEvent enter(wxEVT_CHAR_HOOK);
  enter.m_keyCode = WXK_RETURN;
  enter.SetEventObject(dlg);
  dlg->GetEventHandler()->ProcessEvent(enter);
  lh::test::Pump(std::chrono::milliseconds(100));
  EXPECT_TRUE(dlg->IsShown());
  // Also the starting point for the conversion below: the file found there afterwards must come
  // from the Convert button.
  EXPECT_FALSE(std::filesystem::exists(dir + "/new.dc"));
  EXPECT_EQ(boxes.Count(), 0u);

  Click(dlg, CKyc2DcDlg::kConvertId);
  // Compared byte for byte with the expected fixture, so line endings and the order of entries
  // count as well.
  EXPECT_EQ(ReadBytes(dir + "/new.dc"), ReadBytes(FixturePath("legacy_unit-CONVERTED.dc")));
  ASSERT_EQ(boxes.Count(), 1u);
  EXPECT_EQ(boxes.Boxes()[0].text, "The Ketterly Configuration file was converted successfully.");
  EXPECT_EQ(boxes.Boxes()[0].title, "Convert Ketterly Configuration File ....");
  EXPECT_EQ(boxes.Boxes()[0].icon, BoxIcon::kInformation);

  // Each failure has its box, with the error icon.
  dlg->SetPaths("", dir + "/x.dc");
  Click(dlg, CKyc2DcDlg::kConvertId);
  dlg->SetPaths(dir + "/new.dc", dir + "/again.dc");  // already in the block form
  Click(dlg, CKyc2DcDlg::kConvertId);
  // One copy for all the checks. Index 0 is the earlier success, so the two failures are at 1 and
  // 2.
  const auto shown = boxes.Boxes();
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[1].text, "Incomplete data !!!");
  EXPECT_EQ(shown[2].text, "The selected configuration file is either corrupted or invalid!");
  EXPECT_EQ(shown[2].icon, BoxIcon::kError);
  EXPECT_TRUE(dlg->IsShown());

  // The filter has the wx form: a description and its patterns in turn, parted by bars, with
  // several patterns parted by semicolons.
  EXPECT_EQ(FileDialogFilter(529), "Ketterly Configuration Files (*.kyc;*.dc)|*.kyc;*.dc|All Files (*.*)|*.*");
  dlg->Destroy();
  lh::test::Pump(std::chrono::milliseconds(50));
}

TEST(PleaseWait, ShowsAndTakesOtherTexts) {
  auto* frame = new wxFrame(nullptr, wxID_ANY, "owner", wxPoint(0, 0), wxSize(400, 300));
  frame->Show();
  // The window is not modal: the call returns while it is up, and the test has to run the event
  // loop itself.
  CPleaseWaitDlg* wait = ShowPleaseWait(frame, true);
  ASSERT_TRUE(lh::test::PumpUntil([&] { return wait->IsShownOnScreen(); }));
  EXPECT_EQ(wait->GetText(), "Please Wait ...");
  EXPECT_EQ(wait->GetId(), CPleaseWaitDlg::kDialogId);
  EXPECT_TRUE(wait->HasFlag(wxSTAY_ON_TOP));
  wait->SetText("Updating Device Information");
  EXPECT_EQ(wait->GetText(), "Updating Device Information");
  Screenshot("please_wait.png");
  // Goes before its owner. A frame deletes its child windows with itself, which would leave this
  // pointer dangling.
  wait->Destroy();
  frame->Destroy();
  lh::test::Pump(std::chrono::milliseconds(50));
}

TEST(DevicePictures, DrawnWithOneConnectorPerPort) {
  struct Case {
    const char* code;
    int ports;
  };
  const Case cases[] = {{"DS-1", 1}, {"DS-4", 4}, {"RTS-16", 16}, {"RTS-32", 32}};
  for (const Case& c : cases) {
    const ModelRow* row = FindModelRow(c.code);
    ASSERT_NE(row, nullptr);
    // The folder does not exist, so no image file can be found and the built-in drawing is what
    // gets tested.
    const wxBitmap bmp = LoadDevicePicture(row->RearPicture, wxSize(451, 85), "/nonexistent");
    ASSERT_TRUE(bmp.IsOk()) << c.code;
    EXPECT_EQ(bmp.GetSize(), wxSize(451, 85));
    // The count equals the ports only while connectors stay separate and nothing else uses their
    // colour. Two connectors that touch would be counted as one.
    EXPECT_EQ(CountBlobs(bmp.ConvertToImage(), PictureConnectorColour()), c.ports) << c.code;
  }
  // Switches and IO-Link masters: their port counts too.
  const SwitchModelRow* sw = FindSwitchModelRow("BMS-8T2F");
  ASSERT_NE(sw, nullptr);
  // The same rule at another picture size: the drawing has to leave gaps between connectors here
  // too.
  EXPECT_EQ(CountBlobs(LoadDevicePicture(sw->FrontPicture, wxSize(300, 120), "/nonexistent").ConvertToImage(),
                       PictureConnectorColour()),
            10);
  const IoLinkModelRow* io = FindIoLinkModelRow("JX-8PN", "");
  EXPECT_EQ(CountBlobs(LoadDevicePicture(io->GeneralPicture1, wxSize(225, 258), "/nonexistent").ConvertToImage(),
                       PictureConnectorColour()),
            8);
  // A generic picture has no connectors; an unknown id no picture.
  EXPECT_EQ(
      CountBlobs(LoadDevicePicture(picture::kDeviceServerGeneral, wxSize(451, 85), "/nonexistent").ConvertToImage(),
                 PictureConnectorColour()),
      0);
  // An unknown id gives an invalid bitmap rather than an empty drawing, so callers can test it
  // with IsOk.
  EXPECT_FALSE(LoadDevicePicture(1, wxSize(100, 50), "/nonexistent").IsOk());
}

TEST(DevicePictures, AnImageFileWinsOverTheDrawing) {
  const std::string dir = FreshFolder();
  wxImage red(40, 20);
  red.SetRGB(wxRect(0, 0, 40, 20), 255, 0, 0);
  // Saving a PNG needs its handler registered. The lookup avoids adding a second one when it is
  // already there.
  if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
  // The file is named after the picture id, which is how the loader below finds it for 2007.
  ASSERT_TRUE(red.SaveFile(dir + "/2007.png", wxBITMAP_TYPE_PNG));
  const wxImage img = LoadDevicePicture(2007, wxSize(80, 40), dir).ConvertToImage();
  EXPECT_EQ(img.GetSize(), wxSize(80, 40));
  // Pixel (40,20) lies just outside the 40 by 20 original. Pure red there shows that the image was
  // stretched to 80 by 40 and not merely placed in the corner.
  EXPECT_EQ(img.GetRed(40, 20), 255);
  EXPECT_EQ(img.GetGreen(40, 20), 0);
}

// True when the screen shows `expected` at `at` pixel for pixel.
bool ScreenShows(const wxImage& screen, const wxImage& expected, const wxPoint& at) {
  // Keeps the pixel reads below inside the screen. On a screen 1024 wide, an image 451 wide fits
  // at x = 573, as 573 + 451 = 1024, but not at 574.
  if (at.x < 0 || at.y < 0 || at.x + expected.GetWidth() > screen.GetWidth() ||
      at.y + expected.GetHeight() > screen.GetHeight())
    return false;
  for (int y = 0; y < expected.GetHeight(); ++y) {
    for (int x = 0; x < expected.GetWidth(); ++x) {
      if (screen.GetRed(at.x + x, at.y + y) != expected.GetRed(x, y) ||
          screen.GetGreen(at.x + x, at.y + y) != expected.GetGreen(x, y) ||
          screen.GetBlue(at.x + x, at.y + y) != expected.GetBlue(x, y))
        return false;
    }
  }
  return true;
}

// How many colours img uses, up to `enough`.
std::size_t Colours(const wxImage& img, std::size_t enough) {
  // Each colour is packed into one number with red on top, so pure red is 0xFF0000 and equal
  // colours fall together in the set.
  std::set<std::uint32_t> seen;
  // Both loops test the size before every pixel, so the scan stops at the limit. A result equal to
  // enough means "at least that many".
  for (int y = 0; y < img.GetHeight() && seen.size() < enough; ++y)
    for (int x = 0; x < img.GetWidth() && seen.size() < enough; ++x)
      seen.insert(std::uint32_t{img.GetRed(x, y)} << 16 | std::uint32_t{img.GetGreen(x, y)} << 8 | img.GetBlue(x, y));
  return seen.size();
}

// Shows a drawn picture of a few models, for a reviewer and checked on the screen itself.
TEST(DevicePictures, ScreenshotOfDrawnPictures) {
  auto* frame = new wxFrame(nullptr, wxID_ANY, "pictures", wxPoint(0, 0), wxSize(470, 420));
  auto* panel = new wxPanel(frame);
  int y = 5;
  // Each control is kept with the image it was given, so the screen can later be compared at the
  // control's own position.
  std::vector<std::pair<wxStaticBitmap*, wxImage>> shown;
  for (int id : {FindModelRow("RTS-8")->RearPicture, FindModelRow("KX-IN4")->FrontPicture,
                 FindSwitchModelRow("BMS-24T4F")->FrontPicture, FindIoLinkModelRow("JX-4EIP", "")->FrontPicture}) {
    const wxBitmap picture = LoadDevicePicture(id, wxSize(451, 85), "/nonexistent");
    ASSERT_TRUE(picture.IsOk()) << id;
    const wxImage image = picture.ConvertToImage();
    // A drawing (body, name band, connectors), not a blank bitmap.
    EXPECT_GE(Colours(image, 3), 3u) << id;
    shown.emplace_back(new wxStaticBitmap(panel, wxID_ANY, picture, wxPoint(5, y)), image);
    // Pictures are 85 high and 95 apart, at y = 5, 100, 195 and 290. The last one ends at 375,
    // within the frame's height of 420.
    y += 95;
  }
  frame->Show();
  ASSERT_TRUE(lh::test::PumpUntil([&] { return frame->IsShownOnScreen(); }));
  const std::string png = lh::test::ArtifactDir() + "/device_pictures.png";
  // Every picture reaches the screen as drawn, once the X server has painted the window.
  const bool painted = lh::test::PumpUntil([&] {
    wxImage screen;
    if (!lh::test::SaveScreenshot(png) || !screen.LoadFile(png, wxBITMAP_TYPE_PNG)) return false;
    for (const auto& [control, image] : shown)
      if (!ScreenShows(screen, image, control->GetScreenPosition())) return false;
    // Reached only when each picture matched in the same capture.
    return true;
  });
  EXPECT_TRUE(painted) << "see " << png;
  frame->Destroy();
  lh::test::Pump(std::chrono::milliseconds(50));
}

TEST(FolderTree, SelectedItemsAmongTheVisibleOnes) {
  EXPECT_EQ(GetSelectedTreeItemCount(), 0);  // no tree published yet
  EXPECT_FALSE(GetFirstSelectedTreeItem().IsOk());

  // Runs once with a visible root and once with a hidden one, since a hidden root can be selected
  // but is not on screen.
  for (bool hideRoot : {false, true}) {
    SCOPED_TRACE(hideRoot);
    auto* frame = new wxFrame(nullptr, wxID_ANY, "tree", wxPoint(0, 0), wxSize(300, 400));
    auto* tree = new wxTreeCtrl(frame, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                wxTR_DEFAULT_STYLE | wxTR_MULTIPLE | (hideRoot ? wxTR_HIDE_ROOT : 0));
    const wxTreeItemId root = tree->AddRoot("ROOT");
    const wxTreeItemId a = tree->AppendItem(root, "A");
    const wxTreeItemId a1 = tree->AppendItem(a, "a1");
    tree->AppendItem(a, "a2");
    const wxTreeItemId b = tree->AppendItem(root, "B");
    const wxTreeItemId b1 = tree->AppendItem(b, "b1");
    const wxTreeItemId c = tree->AppendItem(root, "C");
    // wx does not allow a hidden root to be expanded. Its children are shown anyway.
    if (!hideRoot) tree->Expand(root);
    tree->Expand(a);
    tree->Collapse(b);
    frame->Show();
    lh::test::Pump(std::chrono::milliseconds(50));
    // Drops any selection the control may have made by itself while being shown, so only the items
    // chosen next count.
    tree->UnselectAll();
    // Selecting b1 may open the folder above it, which is why B is collapsed again right after.
    for (const wxTreeItemId& item : {root, a1, b1, c}) tree->SelectItem(item, true);
    tree->Collapse(b);  // b1 stays selected but is not visible
    SetFolderTreeControl(tree);

    std::vector<wxString> walked;
    // The walk passes the previous item to get the next one and ends at an invalid item. It goes
    // from top to bottom as displayed, so a1 comes before C.
    for (wxTreeItemId i = GetFirstSelectedTreeItem(); i.IsOk(); i = GetNextSelectedTreeItem(i)) {
      walked.push_back(tree->GetItemText(i));
    }
    // The hidden root is selected as well, yet it is left out, just like b1 inside its collapsed
    // folder.
    const std::vector<wxString> expected =
        hideRoot ? std::vector<wxString>{"a1", "C"} : std::vector<wxString>{"ROOT", "a1", "C"};
    EXPECT_EQ(walked, expected);
    EXPECT_EQ(GetSelectedTreeItemCount(), static_cast<int>(expected.size()));
    // Expanding B makes its selected child count.
    tree->Expand(b);
    EXPECT_EQ(GetSelectedTreeItemCount(), static_cast<int>(expected.size()) + 1);

    // The helpers keep a global pointer to the tree. It has to be cleared before the frame deletes
    // the tree, or later calls would use freed memory.
    SetFolderTreeControl(nullptr);
    frame->Destroy();
    lh::test::Pump(std::chrono::milliseconds(50));
  }
}

// A stand-in for xdg-open: records its arguments and working folder, exits as told.
class FakeOpener {
 public:
  // Installs itself process-wide, through the environment, the opener command and the message
  // boxes. Two of these alive at once would overwrite each other's settings.
  FakeOpener() : dir_(FreshFolder()) {
    script_ = dir_ + "/opener.sh";
    // The arguments are written to a temporary name and then moved, so the awaited file is
    // complete as soon as it appears. The working folder is written before it and can be read by
    // then.
    WriteBytes(script_,
               "#!/bin/sh\npwd > \"$LH_FAKE_OUT.cwd\"\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > "
               "\"$LH_FAKE_OUT.tmp\"\n"
               "mv \"$LH_FAKE_OUT.tmp\" \"$LH_FAKE_OUT\"\nexit \"${LH_FAKE_EXIT:-0}\"\n");
    ::chmod(script_.c_str(), 0755);
    // The script inherits the environment, which is how it learns where to write.
    setenv("LH_FAKE_OUT", (dir_ + "/args").c_str(), 1);
    SetShellOpener({script_});
    SetHelperMessageBoxes(&boxes);
  }
  // Runs before the members are destroyed, so the helpers let go of boxes while it still exists.
  // Clearing the exit code makes the next opener succeed by default.
  ~FakeOpener() {
    SetShellOpener({"xdg-open"});
    SetHelperMessageBoxes(nullptr);
    unsetenv("LH_FAKE_EXIT");
  }
  // A process gets its environment when it starts, so this has to be called before the launch it
  // is meant for.
  void ExitWith(int code) { setenv("LH_FAKE_EXIT", std::to_string(code).c_str(), 1); }
  // Waits for the opener to run (and its exit to be seen); its arguments.
  std::string Args() {
    lh::test::PumpUntil([&] { return std::filesystem::exists(dir_ + "/args"); });
    // The file appears shortly before the script exits. This extra time lets the event loop handle
    // the exit as well.
    lh::test::Pump(std::chrono::milliseconds(200));
    std::string a = ReadBytes(dir_ + "/args");
    // Removed so that the next call waits for a new run instead of reading this one's arguments
    // again.
    std::filesystem::remove(dir_ + "/args");
    return a;
  }
  // Only meaningful after Args has returned for the same run. The file is left in place and
  // overwritten by the next run.
  std::string Cwd() { return ReadBytes(dir_ + "/args.cwd"); }
  const std::string& Dir() const { return dir_; }
  const std::string& Script() const { return script_; }
  RecordingBoxes boxes;

 private:
  std::string dir_;
  std::string script_;
};

TEST(ShellHelpers, DocumentsOpenWithTheOpener) {
  FakeOpener opener;
  // A shell would split this name at the blanks and semicolon and expand the rest. Getting it back
  // unchanged shows that no shell takes part.
  const std::string doc = opener.Dir() + "/guide with blanks; $(rm -rf x).pdf";
  WriteBytes(doc, "%PDF-1.4\n");
  OpenDocumentFile(doc);
  // The script prints one argument per line, so a single line means a single argument.
  EXPECT_EQ(opener.Args(), doc + "\n");  // one argument, as it stands
  EXPECT_EQ(opener.boxes.Count(), 0u);

  struct Case {
    int exitCode;
    std::string text;
  };
  // No program for the type and no file are the boxes' own causes; any other failure is the
  // opener's, told as such.
  const Case cases[] = {
      {3,
       "Unable to open the selected Documentation!\t\nPlease make sure that you have already installed the Adobe "
       "Acrobat Reader.\t"},
      {2, "The selected Documentation does not exist!\t\n\nPlease download the latest edition and then try again.\t\n"},
      {4, "Unable to open the selected Documentation!\t\n\n\"" + opener.Script() +
              "\" ended with status 4 without opening it."},
  };
  for (const Case& c : cases) {
    const std::size_t before = opener.boxes.Count();
    opener.ExitWith(c.exitCode);
    OpenDocumentFile(doc);
    // Called for its wait and for removing the file. The arguments themselves do not matter here.
    opener.Args();
    ASSERT_TRUE(lh::test::PumpUntil([&] { return opener.boxes.Count() > before; })) << c.exitCode;
    EXPECT_EQ(opener.boxes.Boxes().back().text, c.text);
    EXPECT_EQ(opener.boxes.Boxes().back().title, "Documentation ...");
  }
  const std::size_t before = opener.boxes.Count();
  OpenDocumentFile(opener.Dir() + "/missing.pdf");
  // Checked without pumping: a missing file is noticed before any opener starts, so the box is
  // there when the call returns.
  ASSERT_EQ(opener.boxes.Count(), before + 1);
  // Compares the sentence alone. It is 42 characters long, and what follows it is left out.
  EXPECT_EQ(opener.boxes.Boxes().back().text.substr(0, 42), "The selected Documentation does not exist!");
  // No opener at all: that is said, not that a reader is missing.
  SetShellOpener({opener.Dir() + "/no-such-opener"});
  OpenDocumentFile(doc);
  // Two more than before: one box for the missing file and one for this opener.
  ASSERT_TRUE(lh::test::PumpUntil([&] { return opener.boxes.Count() == before + 2; }));
  EXPECT_EQ(opener.boxes.Boxes().back().text,
            "Unable to open the selected Documentation!\t\n\nThe program that opens files "
            "on this desktop, \"" +
                opener.Dir() + "/no-such-opener\", cannot be run.");
}

TEST(ShellHelpers, UserApplicationsStartInTheirFolder) {
  FakeOpener opener;
  AppSettings settings;
  const std::string work = opener.Dir() + "/work";
  std::filesystem::create_directories(work);
  // A program runs itself, in its working folder, without arguments.
  settings.Paths = {opener.Script(), opener.Dir() + "/notes.txt", opener.Dir() + "/gone.sh"};
  settings.WorkingDirectories = {work, "", ""};
  WriteBytes(opener.Dir() + "/notes.txt", "x");
  LaunchUserApplication(settings, 0);
  // The script is run here as the program itself, not as the opener. An empty file means it got no
  // arguments.
  EXPECT_EQ(opener.Args(), "");
  EXPECT_EQ(opener.Cwd(), work + "\n");
  // Any other file opens like a document.
  LaunchUserApplication(settings, 1);
  EXPECT_EQ(opener.Args(), opener.Dir() + "/notes.txt\n");
  EXPECT_EQ(opener.boxes.Count(), 0u);
  // A missing program.
  LaunchUserApplication(settings, 2);
  // Like a missing document, this is found before anything is started, so no pumping is needed.
  ASSERT_EQ(opener.boxes.Count(), 1u);
  EXPECT_EQ(opener.boxes.Boxes()[0].text,
            "The following application does not exist!\t\n\n" + opener.Dir() + "/gone.sh \t");
  EXPECT_EQ(opener.boxes.Boxes()[0].title, "Error ...");
  // A document that no program takes.
  opener.ExitWith(3);
  LaunchUserApplication(settings, 1);
  opener.Args();
  // This box depends on the exit status, so it comes only once the event loop has seen the opener
  // end.
  ASSERT_TRUE(lh::test::PumpUntil([&] { return opener.boxes.Count() == 2; }));
  EXPECT_EQ(opener.boxes.Boxes()[1].text, "Unable to Launch the selected shortcut!\t\n");
}

TEST(ShellHelpers, HelpTopicsByContextId) {
  FakeOpener opener;
  const std::string help = HelpFolder();
  ASSERT_TRUE(std::filesystem::exists(help + "/index.html")) << help;
  // A context id selects its own page. The two commands below pass 0 and get fixed pages.
  EXPECT_TRUE(OpenHelpTopic(1043, true, HelpCommand::kContext));
  EXPECT_EQ(opener.Args(), help + "/add_device.html\n");
  EXPECT_TRUE(OpenHelpTopic(0, true, HelpCommand::kContents));
  EXPECT_EQ(opener.Args(), help + "/index.html\n");
  EXPECT_TRUE(OpenHelpTopic(0, true, HelpCommand::kIndex));
  // The names are easily mixed up: the index command opens keywords.html, while index.html is the
  // contents page.
  EXPECT_EQ(opener.Args(), help + "/keywords.html\n");
  EXPECT_EQ(opener.boxes.Count(), 0u);

  // Without a program to show them, help does not open and says so when asked to.
  SetShellOpener({opener.Dir() + "/no-such-opener"});
  // The second argument only decides whether a box is shown. The failure is returned either way.
  EXPECT_FALSE(OpenHelpTopic(1043, false, HelpCommand::kContext));
  EXPECT_EQ(opener.boxes.Count(), 0u);
  EXPECT_FALSE(OpenHelpTopic(1043, true, HelpCommand::kContext));
  ASSERT_EQ(opener.boxes.Count(), 1u);
  EXPECT_EQ(opener.boxes.Boxes()[0].text,
            "The help pages are installed but could not be shown.\t\n\nThe program that "
            "opens files on this desktop, \"" +
                opener.Dir() + "/no-such-opener\", cannot be run.");
  EXPECT_EQ(opener.boxes.Boxes()[0].title, "Help System Error ...");
}

// Our standard output and error while it lives, as the terminal would get them.
class TerminalCapture {
 public:
  explicit TerminalCapture(const std::string& path) : path_(path) {
    // Flushed first, so text buffered earlier goes to the real terminal and not into the file.
    std::fflush(stdout);
    std::fflush(stderr);
    // Copies of the real descriptors are kept for End. Redirecting the descriptors rather than the
    // streams also catches what child processes print.
    savedOut_ = ::dup(1);
    savedErr_ = ::dup(2);
    // Close-on-exec applies to this descriptor alone. The copies made on 1 and 2 do not carry it,
    // so a child still inherits them.
    const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(file, 1);
    ::dup2(file, 2);
    ::close(file);
  }
  // Restores the terminal; what was printed meanwhile.
  std::string End() {
    // End runs again from the destructor after an explicit call. The -1 set below makes the second
    // run skip the restore.
    if (savedOut_ >= 0) {
      // Flushed before switching back, so that text still in the buffers ends up in the file.
      std::fflush(stdout);
      std::fflush(stderr);
      ::dup2(savedOut_, 1);
      ::dup2(savedErr_, 2);
      ::close(savedOut_);
      ::close(savedErr_);
      savedOut_ = savedErr_ = -1;
    }
    return ReadBytes(path_);
  }
  ~TerminalCapture() { End(); }

 private:
  std::string path_;
  int savedOut_ = -1, savedErr_ = -1;
};

// An opener that starts but fails (xdg-open without a browser): the box comes when it ends,
// and what it prints does not reach the terminal.
TEST(ShellHelpers, HelpThatCannotOpenSaysSoAndKeepsTheTerminalQuiet) {
  FakeOpener opener;
  const std::string noisy = opener.Dir() + "/noisy-opener.sh";
  // Prints on both streams and then becomes the recording script through exec, so the arguments
  // and the chosen exit status work as before.
  WriteBytes(noisy,
             "#!/bin/sh\necho 'xdg-open: no method available for opening' >&2\necho out-line\n"
             "exec \"" +
                 opener.Script() + "\" \"$@\"\n");
  ::chmod(noisy.c_str(), 0755);
  SetShellOpener({noisy});
  struct Case {
    int exitCode;
    bool showError;
    std::size_t boxes;
  };
  // A box is due only when the opener fails and the caller asked for one, so two of the four cases
  // expect none.
  const Case cases[] = {{3, true, 1}, {4, true, 1}, {3, false, 0}, {0, true, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.exitCode << (c.showError ? " with box" : " without box"));
    const std::size_t before = opener.boxes.Count();
    opener.ExitWith(c.exitCode);
    // Has to exist before the opener starts, since a child takes over the descriptors as they are
    // at that moment.
    TerminalCapture terminal(opener.Dir() + "/terminal.txt");
    const bool handed = OpenHelpTopic(1043, c.showError, HelpCommand::kContext);
    // Read before any pumping. An unchanged count here shows that the call did not wait for the
    // opener's exit.
    const std::size_t atOnce = opener.boxes.Count();
    opener.Args();  // the opener ran; Args waits for it to end
    // When a box is due this ends as soon as it comes, within 10 seconds. Otherwise the full
    // second passes, which gives an unwanted box time to turn up.
    lh::test::PumpUntil([&] { return opener.boxes.Count() > before; }, std::chrono::seconds(c.boxes ? 10 : 1));
    // Ended before the checks, so that their failure messages reach the terminal and not the
    // capture file.
    const std::string printed = terminal.End();
    EXPECT_TRUE(handed);
    EXPECT_EQ(atOnce, before) << "no waiting on the opener";
    ASSERT_EQ(opener.boxes.Count(), before + c.boxes);
    // The box quotes the error stream only: the text expected below has no "out-line".
    if (c.boxes) {
      // The pages are there: the box tells what the opener said.
      EXPECT_EQ(opener.boxes.Boxes().back().text, "The help pages are installed but could not be shown.\t\n\n\"" +
                                                      noisy +
                                                      "\" reported:\nxdg-open: no method available for opening");
      EXPECT_EQ(opener.boxes.Boxes().back().title, "Help System Error ...");
    }
    EXPECT_EQ(printed.find("no method available"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("out-line"), std::string::npos) << printed;
  }
}

// The console's objects wired as at start-up, with a data folder of the test's own.
class ConsoleWiring : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before the wiring, so objects that look up the folder while being wired find the test's
    // own.
    SetProgramDataFolder(data);
    WireConsoleGlobals(*globals, &boxes);
  }
  void TearDown() override {
    // The globals go first, while the boxes they were given still exist. The last line then fails
    // a test in which any box was shown.
    globals.reset();
    SetProgramDataFolder("");
    EXPECT_TRUE(boxes.Boxes().empty());
  }
  const std::string data = FreshFolder();
  RecordingBoxes boxes;
  // Held by pointer so that TearDown can destroy them before the other members.
  std::unique_ptr<ConsoleGlobals> globals = std::make_unique<ConsoleGlobals>();
};

// HTTPS: a device's own certificate is trusted on first use and its key kept in the
// console's data folder.
TEST_F(ConsoleWiring, HttpsReachesADeviceAndPinsItsKey) {
  const std::string web = data + "/web";
  std::filesystem::create_directories(web);
  // s_server with -WWW answers with files from its working folder, which is why the page is placed
  // in web.
  WriteBytes(web + "/status.txt", "Name=Device 1");
  lh::test::KeyPtr key = lh::test::MakeKey();
  lh::test::WriteCertPem(web + "/device.crt",
                         lh::test::MakeCert({"Ketterly device", {"10.9.9.9"}, {}}, key.get()).get());
  lh::test::WriteKeyPem(web + "/device.key", key.get());
  const uint16_t port = lh::test::FreeTcpPort();
  lh::test::OpenSslServer device({"-WWW", "-naccept", "1", "-accept", "127.0.0.1:" + std::to_string(port), "-cert",
                                  web + "/device.crt", "-key", web + "/device.key"},
                                 data + "/s_server.log", web);
  // s_server takes one connection: no probe, a connection that fails at first is tried again.
  std::string reply;
  // Up to 50 tries with a pause of 100 ms give the server about five seconds to start listening,
  // besides the time the tries take.
  for (int attempt = 0; attempt < 50 && reply.empty(); ++attempt) {
    auto connection = globals->HttpSession.OpenConnection("HTTPS://127.0.0.1:" + std::to_string(port));
    ASSERT_TRUE(connection);
    reply = globals->HttpSession.SendHttpRequest(connection.get(), "/status.txt", lh::HttpVerb::Get, "", 0, true);
    if (reply.empty()) lh::test::Pump(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(reply, "Name=Device 1") << ReadBytes(data + "/s_server.log");
  // The stored entry is looked up by host and port and holds the hash of the key, not of the whole
  // certificate.
  EXPECT_EQ(lh::CertPinStore(CertificateKeyFolder()).Stored("127.0.0.1", port), lh::test::KeyHash(key.get()));
  EXPECT_EQ(CertificateKeyFolder(), data + "/certificate-keys");
}

// The answer to a login dialog, from inside its modal loop: a picture, the name and password
// typed and OK pressed (Cancel when password is null); the dialog's texts go to *text.
lh::test::ModalAnswers::Answer Login(std::string user, const char* password, std::string picture, std::string* text) {
  const bool ok = password != nullptr;
  // Copied into a string, so the answer does not depend on the caller's pointer later on.
  std::string typed = ok ? password : "";
  // The lambda may be copied and its captures are constant. A shared counter survives both.
  auto ticks = std::make_shared<int>(0);
  return [=](wxDialog& d) {
    auto* dlg = dynamic_cast<CCredentialsDlg*>(&d);
    // On a wrong dialog the failure is recorded and the dialog cancelled. Leaving it open would
    // hang the test in its modal loop.
    if (dlg == nullptr) {
      ADD_FAILURE() << "not the login: " << d.GetTitle().utf8_string();
      return lh::test::ModalAnswers::Press(wxID_CANCEL)(d);
    }
    // A few ticks for the window to be painted before its picture.
    if (!picture.empty() && ++*ticks < 6) return false;
    for (wxWindow* child : dlg->GetChildren()) {
      if (auto* label = dynamic_cast<wxStaticText*>(child)) *text += label->GetLabel().utf8_string() + "\n";
    }
    dlg->UserField()->SetValue(wxString::FromUTF8(user));
    dlg->PasswordField()->SetValue(wxString::FromUTF8(typed));
    // Repaints at once, so the typed text is visible in the picture.
    dlg->Update();
    if (!picture.empty()) {
      EXPECT_TRUE(lh::test::SaveScreenshot(lh::test::ArtifactDir() + "/" + picture));
    }
    return lh::test::ModalAnswers::Press(ok ? wxID_OK : wxID_CANCEL)(d);
  };
}

std::string AuthorizationOf(const lh::test::RecordedRequest& r) {
  // The leading line break ties the match to the start of a header line, so "Proxy-Authorization"
  // is not taken for it.
  const std::string name = "\r\nAuthorization: ";
  const std::size_t at = r.head.find(name);
  if (at == std::string::npos) return {};
  const std::size_t start = at + name.size();
  // Takes the value up to the end of its line: "Authorization: Basic abc" gives "Basic abc".
  return r.head.substr(start, r.head.find("\r\n", start) - start);
}

// A device that asks for a login gets the dialog, asked for on the main thread also when a
// worker sends the request.
TEST_F(ConsoleWiring, TheLoginDialogIsAskedFromAnyThread) {
  const auto handler = [](const lh::test::RecordedRequest& r, int) {
    // Only this exact value is let in. A request without it gets the 401 with a Basic challenge,
    // which is what starts the login.
    if (AuthorizationOf(r) == "Basic YWRtaW46czNjcmV0") return lh::test::HttpResponse(200, "OK", "Name=Device 1");
    return lh::test::HttpResponse(401, "Unauthorized", "denied",
                                  "WWW-Authenticate: Basic realm=\"Ketterly Device\"\r\n");
  };
  const auto ask = [&](uint16_t port) {
    auto connection = globals->HttpSession.OpenConnection("HTTP://127.0.0.1:" + std::to_string(port));
    // A marker text keeps a failed connection apart from the empty reply of a cancelled login.
    if (!connection) return std::string("<no connection>");
    return globals->HttpSession.SendHttpRequest(connection.get(), "/goforms/READ?DATA=NETWORK_CONFIG",
                                                lh::HttpVerb::Post, nullptr, 0, false);
  };
  {
    // From a worker: the dialog is the main thread's, the worker waits for it.
    lh::test::RecordingServer device(handler);
    lh::test::ModalAnswers answers;
    std::string text;
    // Queued before the worker starts, since its request may bring up the dialog at any time after
    // that. The answer writes to text, which must outlive it.
    answers.Then(Login("admin", "s3cret", "credentials-dialog.png", &text));
    std::string reply;
    std::atomic<bool> done{false};
    std::thread worker([&] {
      reply = ask(device.Port());
      done = true;
    });
    // The main thread has to keep pumping, because the dialog runs here. Joining straight away
    // would leave each thread waiting for the other.
    const bool ended = lh::test::PumpUntil([&] { return done.load(); }, std::chrono::seconds(30));
    if (!ended) globals->Credentials->Close();  // let the worker go before the test ends
    worker.join();
    // Asserted only after the join: leaving the test with a thread still joinable would end the
    // whole process. The reply is read after the join too.
    ASSERT_TRUE(ended);
    EXPECT_EQ(answers.Waiting(), 0u);
    EXPECT_EQ(reply, "Name=Device 1");
    EXPECT_NE(text.find("127.0.0.1:" + std::to_string(device.Port())), std::string::npos) << text;
    EXPECT_NE(text.find("Ketterly Device"), std::string::npos) << text;
    EXPECT_NE(text.find("This connection is NOT encrypted"), std::string::npos) << text;
    const auto requests = device.Requests();
    // The first request goes out without a login and is refused; the second repeats it with the
    // typed one.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(AuthorizationOf(requests[1]), "Basic YWRtaW46czNjcmV0");
  }
  {
    // On the main thread, cancelled: no second request, an empty reply.
    lh::test::RecordingServer device(handler);
    lh::test::ModalAnswers answers;
    std::string text;
    answers.Then(Login("admin", nullptr, "", &text));
    // The dialog's modal loop runs inside this call, so the queued answer is used before it
    // returns.
    EXPECT_EQ(ask(device.Port()), "");
    EXPECT_EQ(answers.Waiting(), 0u);
    EXPECT_EQ(device.Requests().size(), 1u);
  }
  // The console closing: a worker still waiting is let go without an answer.
  {
    lh::CredentialsRequest request;
    request.host = "10.0.0.9";
    request.port = 80;
    lh::Credentials out;
    globals->Credentials->Close();
    // No answer is queued here, so a dialog that opened would have nobody to close it. The call
    // has to return false by itself once closed.
    EXPECT_FALSE(globals->Credentials->AskCredentials(request, out));
  }
}

}  // namespace
