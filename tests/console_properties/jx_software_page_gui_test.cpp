// The IO-Link master's Software Settings page under Xvfb: the master's configuration as a
// read-only tree, the text handed back unchanged, the window's buttons, the discard question.
#include "fail_on_assert.hpp"
#include "gui_util.hpp"
#include "xvfb.hpp"

#include "iolink_sim.hpp"
#include "iolink_web.hpp"
#include "properties/jx_software_page.hpp"
#include "shared/bus_events.hpp"

#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/sizer.h>

using namespace std::chrono_literals;

namespace lh::console {
namespace {

// Produces a configuration text the way a master would deliver it: a specification with two ports
// sets up one simulated master, and the simulator's web interface, called directly, answers the
// request for its data.
std::string SimulatorConfiguration() {
  devsim::iolink::SimConfig sim;
  std::string error;
  // EXPECT and not ASSERT, because ASSERT works only in functions that return void. The parser's
  // own message is printed on failure.
  EXPECT_TRUE(devsim::iolink::ApplyMasterSpec("id=JX00042;ip=10.1.2.3/255.255.255.0/10.1.2.1;ports=2", sim, &error))
      << error;
  devsim::iolink::WebApi web;
  web.Add(sim.masters.at(0));
  // The address repeats the one in the specification above, so the two have to be changed
  // together.
  return web.Handle("10.1.2.3", "GET", "/api/config/data", "").body;
}

// Shows the page in a real frame and records the messages that reach that frame. Tests supply the
// text themselves through SetData(), since the page starts without one.
class JxSoftwarePageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    frame = new wxFrame(nullptr, wxID_ANY, "Software Settings", wxPoint(0, 0), wxSize(760, 480));
    page = new CJXSoftwarePage(frame);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(page, 1, wxEXPAND);
    frame->SetSizer(sizer);
    // The frame plays the part of the surrounding window here. The handler uses this fixture,
    // which is still alive when TearDown() destroys the frame.
    frame->Bind(EVT_LH_REGISTERED_MESSAGE, [this](RegisteredMessageEvent& e) { messages.push_back(e.Message().text); });
    frame->Show();
    test::Pump(50ms);
  }
  void TearDown() override {
    // The handler is static, so it would otherwise carry references to this test's locals into the
    // next one.
    PropertyPage::SetQuestionHandler(nullptr);
    frame->Destroy();
    test::Pump(20ms);
  }

  // Rows as "depth name=value" in display order.
  std::vector<std::string> Rows() const {
    std::vector<std::string> rows;
    for (const wxDataViewItem& item : page->Tree()->AllItems()) {
      int depth = 0;
      // Counts the item itself and each of its parents, so a top-level row has depth 1 and "port"
      // inside "[1]" inside "ports" has depth 3.
      for (wxDataViewItem p = item; p.IsOk(); p = page->Tree()->GetParentItem(p)) ++depth;
      rows.push_back(std::to_string(depth) + " " + page->Tree()->GetItemText(item, 0).utf8_string() + "=" +
                     page->Tree()->GetItemText(item, 1).utf8_string());
    }
    return rows;
  }

  wxFrame* frame = nullptr;
  CJXSoftwarePage* page = nullptr;
  std::vector<std::string> messages;
};

TEST_F(JxSoftwarePageTest, SimulatorConfigurationAsTreeAndBackUnchanged) {
  const std::string text = SimulatorConfiguration();
  page->SetData(text);
  ASSERT_TRUE(page->HasData());
  // Entries of a list have no names and are shown by position, counted from 1. Rows that only hold
  // others have an empty value.
  EXPECT_EQ(Rows(), (std::vector<std::string>{"1 deviceName=IOLM", "1 model=Jaxter IOLM 8-Port", "1 ports=", "2 [1]=",
                                              "3 port=1", "3 mode=IO-Link", "2 [2]=", "3 port=2", "3 mode=DI"}));
  EXPECT_FALSE(page->HasUnappliedChanges());
  // The text has to come back character for character, not merely with the same meaning.
  EXPECT_EQ(page->BuildConfigText(), text);
  page->Tree()->MakeVisible(page->Tree()->AllItems().back());
  test::Pump(200ms);
  EXPECT_TRUE(test::SaveScreenshot(test::ArtifactDir() + "/jx_software_page.png"));
}

TEST_F(JxSoftwarePageTest, DeepItemsStayInTheTextButNotInTheTree) {
  // "e" sits on the fifth level and the tree ends at the fourth, so "d" appears without a value.
  // The tab inside "z" is shown as a blank, while the text handed back keeps both the tab and the
  // line break.
  const std::string text = "{\"a\": {\"b\": {\"c\": {\"d\": {\"e\": 5}}}},\n\"z\": \"tab\there\"}";
  page->SetData(text);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"1 a=", "2 b=", "3 c=", "4 d=", "1 z=tab here"}));
  EXPECT_EQ(page->BuildConfigText(), text);
}

// A text beyond the reader's limits is not shown, the tree says why, and it is handed back as
// it came.
TEST_F(JxSoftwarePageTest, RefusedTextIsNamedAndKeptWhole) {
  // The object around the lists adds one level to kJxMaxDepth of them. With the limit of 64 named
  // in the message below, that makes 65, just one too many.
  const std::string text = "{\"a\": " + std::string(kJxMaxDepth, '[') + std::string(kJxMaxDepth, ']') + "}";
  page->SetData(text);
  // A refused text still counts as data, which is what lets the page hand it back.
  ASSERT_TRUE(page->HasData());
  EXPECT_EQ(Rows(), (std::vector<std::string>{"1 Configuration not shown=Nested deeper than 64 levels"}));
  EXPECT_EQ(page->BuildConfigText(), text);
  test::Pump(200ms);
  EXPECT_TRUE(test::SaveScreenshot(test::ArtifactDir() + "/jx_software_page_refused.png"));
}

// Without a text there is not even a row giving a reason, unlike with a refused one.
TEST_F(JxSoftwarePageTest, NoTextNoPage) {
  page->SetData("");
  EXPECT_FALSE(page->HasData());
  EXPECT_FALSE(page->IsInitialised());
  EXPECT_TRUE(Rows().empty());
}

TEST_F(JxSoftwarePageTest, ActivationSwapsTheWindowsButtons) {
  page->SetData(SimulatorConfiguration());
  page->OnSetActive();
  page->OnKillActive();
  // The messages arrive through the event loop. Waiting for three or more, and then comparing the
  // whole list, also reveals a surplus message that has already come in.
  ASSERT_TRUE(test::PumpUntil([&] { return messages.size() >= 3; }));
  EXPECT_EQ(messages,
            (std::vector<std::string>{"Show Save & Load settings buttons", "Hide Apply & Undo changes buttons",
                                      "Hide Save & Load settings buttons"}));
}

TEST_F(JxSoftwarePageTest, LoadedFileIsKeptUntilDiscarded) {
  page->SetData(SimulatorConfiguration());
  const std::string file = "{\n  \"deviceName\": \"from file\"\n}\n";
  // From here on BuildConfigText() returns the file's text, including its line breaks and
  // indentation, in place of the simulator's.
  page->LoadConfigText(file, true);
  page->SetModified(true);  // as the window does after loading a file
  EXPECT_TRUE(page->HasUnappliedChanges());
  EXPECT_EQ(page->BuildConfigText(), file);
  bool answer = false;
  int asked = 0;
  // Counts the questions and replies with the current value of "answer", which the test changes
  // between its calls.
  PropertyPage::SetQuestionHandler([&](const std::string&, const std::string& title) {
    ++asked;
    EXPECT_EQ(title, "Discard Changes?");
    return answer;
  });
  // A refusal keeps the page open and the change flagged, so the next attempt to leave asks again.
  // That makes two questions by the time the user agrees.
  EXPECT_FALSE(page->CanLeave());
  EXPECT_TRUE(page->Modified());
  answer = true;
  EXPECT_TRUE(page->CanLeave());
  EXPECT_FALSE(page->Modified());
  EXPECT_EQ(asked, 2);
  EXPECT_TRUE(page->CanLeave());  // nothing left to discard: no question
  EXPECT_EQ(asked, 2);
}

}  // namespace
}  // namespace lh::console
