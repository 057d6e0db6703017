// The one harness that answers dialogs: wxWidgets boxes, GTK's file chooser and plain GTK
// dialogs no wxWidgets window owns, each through the toolkit; a dialog without an answer fails.
#include "modal_answers.hpp"
#include "gui_util.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <wx/filedlg.h>
#include <wx/msgdlg.h>
#include <wx/printdlg.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>

#include <filesystem>
#include <fstream>
#include <memory>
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

// A dialog of a program's own: one field and the standard buttons.
class NameDialog : public wxDialog {
 public:
  NameDialog() : wxDialog(nullptr, wxID_ANY, "Name") {
    auto* all = new wxBoxSizer(wxVERTICAL);
    name = new wxTextCtrl(this, wxID_ANY);
    all->Add(name, 0, wxEXPAND | wxALL, 8);
    all->Add(CreateStdDialogButtonSizer(wxOK | wxCANCEL), 0, wxEXPAND | wxALL, 8);
    SetSizerAndFit(all);
  }
  wxTextCtrl* name;
};

TEST(ModalAnswers, FillSetsTheFieldsOfItsOwnDialogOnly) {
  struct Case {
    const char* name;
    int button;
  } cases[] = {{"OK", wxID_OK}, {"Cancel", wxID_CANCEL}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModalAnswers answers;
    answers.Then(ModalAnswers::Fill<NameDialog>([](NameDialog& d) { d.name->ChangeValue("COM7"); }, c.button));
    NameDialog dialog;
    EXPECT_EQ(dialog.ShowModal(), c.button);
    EXPECT_EQ(dialog.name->GetValue(), "COM7");
    EXPECT_EQ(answers.Waiting(), 0u);
  }
  // Another dialog is not filled in: the test fails and the dialog is cancelled.
  int result = 0;
  const std::vector<std::string> failures = FailuresOf([&] {
    ModalAnswers answers;
    answers.Then(ModalAnswers::Fill<NameDialog>([](NameDialog&) { ADD_FAILURE() << "filled in"; }));
    wxDialog other(nullptr, wxID_ANY, "Other");
    other.SetSizerAndFit(other.CreateStdDialogButtonSizer(wxOK | wxCANCEL));
    result = other.ShowModal();
  });
  EXPECT_EQ(result, wxID_CANCEL);
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_THAT(failures[0], HasSubstr("\"Other\" is not the dialog to fill in"));
}

// Closing acts and waits: a dialog that ends takes no further answer, the next one does; a
// dialog still open after the act fails the test and is ended instead of hanging it.
TEST(ModalAnswers, ClosingWaitsForTheDialogToEnd) {
  const auto close = [](wxDialog& d) { d.Close(); };
  {
    ModalAnswers answers;
    answers.Then(ModalAnswers::Closing(close)).Then(ModalAnswers::Press(wxID_OK));
    NameDialog first;
    EXPECT_EQ(first.ShowModal(), wxID_CANCEL);
    EXPECT_EQ(answers.Waiting(), 1u);
    NameDialog second;
    EXPECT_EQ(second.ShowModal(), wxID_OK);
    EXPECT_EQ(answers.Waiting(), 0u);
  }
  {
    // One answer that goes on over a box its dialog shows is not over when the box ends.
    int stage = 0;
    ModalAnswers answers;
    answers.Then([&stage](wxDialog& d) {
      if (dynamic_cast<wxMessageDialog*>(&d) != nullptr) {
        stage = 2;
        ModalAnswers::Press(wxID_OK)(d);
        return false;
      }
      if (stage == 0) {
        stage = 1;
        d.CallAfter([&d] { wxMessageDialog(&d, "Sure?", "Box", wxOK).ShowModal(); });
        return false;
      }
      return stage == 2 && ModalAnswers::Press(wxID_OK)(d);
    });
    NameDialog shows;
    EXPECT_EQ(shows.ShowModal(), wxID_OK);
    EXPECT_EQ(answers.Titles(), (std::vector<std::string>{"Name", "Box"}));
    EXPECT_EQ(answers.Waiting(), 0u);
  }
  int result = 0;
  const std::vector<std::string> failures = FailuresOf([&] {
    ModalAnswers answers;
    answers.Then(ModalAnswers::Closing([](wxDialog&) {}, std::chrono::milliseconds(300)));
    NameDialog stays;
    result = stays.ShowModal();
  });
  EXPECT_EQ(result, wxID_ABORT);
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_THAT(failures[0], HasSubstr("\"Name\" is still open after the answer"));
}

// GTK's page setup, run by wxWidgets' own dialog: only the file backend, so that no print
// server is asked for its printers.
int PageSetup() {
  g_object_set(gtk_settings_get_default(), "gtk-print-backends", "file", nullptr);
  wxPageSetupDialogData data;
  wxPageSetupDialog dialog(nullptr, &data);
  return dialog.ShowModal();
}

// A wxWidgets dialog whose face is a GTK dialog (page setup, print) is one dialog, titled as
// the user sees it, and answered through the GTK dialog.
TEST(ModalAnswers, AWxDialogShowingAGtkDialogIsOneDialog) {
  std::vector<std::string> types;
  auto ticks = std::make_shared<int>(0);
  struct Case {
    const char* name;
    ModalAnswers::Answer answer;
    int result;
  } cases[] = {
      {"Cancel", ModalAnswers::Press(wxID_CANCEL), wxID_CANCEL},
      {"OK", ModalAnswers::Press(wxID_OK), wxID_OK},
      // Not done on the first ticks: called again until it is.
      {"its widget", ModalAnswers::OnGtkDialog([&types, ticks](GtkWidget* dialog) {
         if (++*ticks < 3) return false;
         types.emplace_back(G_OBJECT_TYPE_NAME(dialog));
         gtk_button_clicked(GTK_BUTTON(gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK)));
         return true;
       }),
       wxID_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModalAnswers answers;
    answers.Then(c.answer);
    EXPECT_EQ(PageSetup(), c.result);
    EXPECT_EQ(answers.Titles(), std::vector<std::string>{"Page Setup"});
    EXPECT_FALSE(answers.Seen()[0].plainGtk);
    EXPECT_EQ(answers.Waiting(), 0u);
  }
  EXPECT_EQ(*ticks, 3);
  EXPECT_EQ(types, std::vector<std::string>{"GtkPageSetupUnixDialog"});
}

// An open chooser takes an existing file, in its own folder or another, among many: the folder
// loads in the background, and the file is chosen once it has.
TEST(ModalAnswers, AnOpenChooserTakesAnExistingFile) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("lh-open-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir / "sessions");
  std::filesystem::create_directories(dir / "elsewhere");
  for (int n = 0; n < 300; ++n) std::ofstream(dir / "sessions" / ("s" + std::to_string(n) + ".vxs")) << n;
  const std::string wanted = (dir / "sessions" / "s150.vxs").string();
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    ModalAnswers answers;
    answers.Then(ModalAnswers::ChooseFile(wanted));
    wxFileDialog chooser(nullptr, "Open Session", (dir / (round % 2 ? "elsewhere" : "sessions")).string(), "", "*.vxs",
                         wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    ASSERT_EQ(chooser.ShowModal(), wxID_OK);
    EXPECT_EQ(chooser.GetPath().utf8_string(), wanted);
    EXPECT_EQ(answers.Waiting(), 0u);
  }
  // One it cannot take fails the test instead of hanging it.
  int result = 0;
  const std::vector<std::string> failures = FailuresOf([&] {
    ModalAnswers answers;
    answers.Then(ModalAnswers::ChooseFile((dir / "sessions" / "gone.vxs").string(), std::chrono::milliseconds(500)));
    wxFileDialog chooser(nullptr, "Open Session", (dir / "sessions").string(), "", "*.vxs",
                         wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    result = chooser.ShowModal();
  });
  EXPECT_EQ(result, wxID_CANCEL);
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_THAT(failures[0], HasSubstr("\"Open Session\" did not take"));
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

  // The GTK dialog of a wxWidgets one is cancelled through GTK.
  const std::vector<std::string> pageSetup = FailuresOf([] {
    ModalAnswers answers;
    EXPECT_EQ(PageSetup(), wxID_CANCEL);
  });
  ASSERT_EQ(pageSetup.size(), 1u);
  EXPECT_THAT(pageSetup[0], HasSubstr("no answer for \"Page Setup\""));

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
