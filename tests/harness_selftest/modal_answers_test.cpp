// The one harness that answers dialogs: wxWidgets boxes, GTK's file chooser and plain GTK
// dialogs no wxWidgets window owns, each through the toolkit; a dialog without an answer fails.
#include "modal_answers.hpp"
#include "gui_util.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <wx/filedlg.h>
#include <wx/msgdlg.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using lh::test::ModalAnswers;
using testing::HasSubstr;

// A plain GTK question, run the way GTK runs its own (its own loop, no wxWidgets hook).
int AskPlain(const char* text) {
  GtkWidget* box =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION, GTK_BUTTONS_YES_NO, "%s", text);
  gtk_window_set_title(GTK_WINDOW(box), "Plain question");
  const int response = gtk_dialog_run(GTK_DIALOG(box));
  gtk_widget_destroy(box);
  return response;
}

// Runs what shows dialogs and returns the failures it reported.
std::vector<std::string> FailuresOf(const std::function<void()>& run) {
  testing::TestPartResultArray results;
  {
    testing::ScopedFakeTestPartResultReporter reporter(
        testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
    run();
  }
  std::vector<std::string> messages;
  for (int i = 0; i < results.size(); ++i) messages.emplace_back(results.GetTestPartResult(i).message());
  return messages;
}

TEST(ModalAnswers, PressAnswersPlainGtkAndWxBoxes) {
  struct Case {
    const char* name;
    int press;
    int plainResponse;
    int wxResult;
  } cases[] = {
      {"yes", wxID_YES, GTK_RESPONSE_YES, wxID_YES},
      {"no", wxID_NO, GTK_RESPONSE_NO, wxID_NO},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModalAnswers answers;
    answers.Then(ModalAnswers::Press(c.press)).Then(ModalAnswers::Press(c.press));
    EXPECT_EQ(AskPlain("Go on?"), c.plainResponse);
    wxMessageDialog box(nullptr, "Really?", "A wx box", wxYES_NO);
    EXPECT_EQ(box.ShowModal(), c.wxResult);
    ASSERT_EQ(answers.Seen().size(), 2u);
    EXPECT_TRUE(answers.Seen()[0].plainGtk);
    EXPECT_EQ(answers.Seen()[0].title, "Plain question");
    EXPECT_EQ(answers.Seen()[0].message, "Go on?");
    EXPECT_FALSE(answers.Seen()[1].plainGtk);
    EXPECT_EQ(answers.Seen()[1].message, "Really?");
    EXPECT_EQ(answers.Waiting(), 0u);
  }
}

// The chooser's own "replace?" question is a plain GTK dialog: No leaves the chooser up for
// the next answer, Replace ends it with the name.
TEST(ModalAnswers, ChoosersReplaceQuestionIsAnswered) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("lh-answers-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string taken = (dir / "taken.txt").string();
  const std::string other = (dir / "other.txt").string();
  std::ofstream(taken) << "keep";
  struct Case {
    const char* name;
    std::vector<ModalAnswers::Answer> answers;
    std::string chosen;
  } cases[] = {
      {"No, then another name",
       {ModalAnswers::ChooseFile(taken), ModalAnswers::Press(wxID_NO), ModalAnswers::ChooseFile(other)},
       other},
      {"Replace", {ModalAnswers::ChooseFile(taken), ModalAnswers::Press(wxID_YES)}, taken},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModalAnswers answers;
    for (const auto& a : c.answers) answers.Then(a);
    wxFileDialog chooser(nullptr, "Save As", dir.string(), "", "*.txt", wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    ASSERT_EQ(chooser.ShowModal(), wxID_OK);
    EXPECT_EQ(chooser.GetPath().utf8_string(), c.chosen);
    EXPECT_EQ(answers.Waiting(), 0u);
    ASSERT_GE(answers.Seen().size(), 2u);
    EXPECT_TRUE(answers.Seen()[1].plainGtk);
    EXPECT_THAT(answers.Seen()[1].message, HasSubstr("taken.txt"));
  }
  std::filesystem::remove_all(dir);
}

TEST(ModalAnswers, ADialogWithoutAnAnswerFailsTheTest) {
  const std::vector<std::string> plain = FailuresOf([] {
    ModalAnswers answers;
    EXPECT_EQ(AskPlain("Unexpected?"), GTK_RESPONSE_CANCEL);
  });
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_THAT(plain[0], HasSubstr("no answer for \"Plain question\""));

  const std::vector<std::string> wx = FailuresOf([] {
    ModalAnswers answers;
    wxMessageDialog box(nullptr, "Unexpected", "Stray box", wxOK);
    box.ShowModal();
  });
  ASSERT_EQ(wx.size(), 1u);
  EXPECT_THAT(wx[0], HasSubstr("no answer for \"Stray box\""));

  // An answer written for wxWidgets dialogs does not fit a plain GTK one.
  const std::vector<std::string> unfit = FailuresOf([] {
    ModalAnswers answers;
    answers.Then([](wxDialog& d) {
      d.EndModal(wxID_OK);
      return true;
    });
    answers.LeaveTheRest();
    GtkWidget* box = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "x");
    gtk_widget_show(box);
    lh::test::PumpUntil([&] { return answers.Seen().size() == 1 && answers.Waiting() == 1; }, std::chrono::seconds(2));
    lh::test::Pump(std::chrono::milliseconds(200));
    gtk_widget_destroy(box);
  });
  ASSERT_FALSE(unfit.empty());
  EXPECT_THAT(unfit[0], HasSubstr("does not fit"));
}

}  // namespace
