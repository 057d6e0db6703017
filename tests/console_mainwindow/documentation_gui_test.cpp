// The Documentation dialog under Xvfb: its lists over a catalogue fixture, and downloads from
// Debian's vsftpd in a namespace, the dialog's thread in another.
#include "fail_on_assert.hpp"
#include "gui_util.hpp"
#include "xvfb.hpp"

#include "core_test_util.hpp"
#include "netns.hpp"
#include "shared/documentation_dlg.hpp"
#include "shared/gui_helpers.hpp"
#include "vsftpd_server.hpp"

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/choice.h>

using namespace std::chrono_literals;

namespace lh::console::test {
namespace {

// The tests lay a catalogue and some documents in a temporary Docs folder, open the dialog on it,
// make choices in its lists and then compare button states, list contents and files. Two recorders
// stand in for the desktop: a shell command appends each opened path to opened.txt, and `boxes`
// collects the message boxes. A catalogue has to be on disk before Open(), because the dialog
// reads it while opening. Opening a file happens in another process, so checks of opened.txt run
// the event loop until the text arrives.
const char* const kCatalog =
    "[LTHD Docs]\nCategory_Count=2\nCategory_1=Device Servers\nCategory_2=Switches\n"
    "[Device Servers]\nSubcategory_Count=1\nSubcategory_1=KT-2400\n"
    "[KT-2400]\nDoc_Count=3\nDoc_1_Name=User Guide\nDoc_1_Path=/docs/kt2400 guide.pdf\nDoc_1_Filename=kt2400.pdf\n"
    "Doc_2_Name=Quick Start\nDoc_2_Path=ftp://docs.example.net/docs/quick.pdf\nDoc_2_Filename=quick.pdf\n"
    "Doc_3_Name=Escaping\nDoc_3_Path=/docs/quick.pdf\nDoc_3_Filename=../../evil.pdf\n"
    "[Switches]\nSubcategory_Count=0\nDoc_Count=1\nDoc_1_Name=Switch Manual\nDoc_1_Path=\nDoc_1_Filename=sw.pdf\n";

class DocumentationDlgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    docs = dir.File("Docs");
    std::filesystem::create_directories(docs);
    // With `sh -c` the first argument after the script becomes $0, so the path handed to the
    // opener is what echo writes. Appending keeps the order of several openings in one test.
    SetShellOpener({"/bin/sh", "-c", "echo \"$0\" >> '" + dir.File("opened.txt") + "'"});
  }
  void TearDown() override {
    // Destroy only marks a top-level window for deletion, which happens once the event loop is
    // idle. The pump therefore has to follow here, while `boxes`, to which the dialogs hold a
    // pointer, still exists.
    for (wxWindow* w : wxTopLevelWindows) w->Destroy();
    lh::test::Pump(50ms);
    SetShellOpener({});
  }
  // Shown modeless, so the test goes on while the dialog is open. The default endpoint names no
  // host, which the dialog treats as no server set. wxWidgets owns the dialog; the pointer is good
  // until Destroy.
  CDocumentationDlg* Open(const FtpEndpoint& server = FtpEndpoint{}) {
    auto* dlg = new CDocumentationDlg(nullptr, docs, server, &boxes);
    dlg->Show();
    lh::test::Pump(100ms);
    return dlg;
  }
  std::vector<std::string> Items(wxChoice* c) {
    std::vector<std::string> out;
    for (unsigned i = 0; i < c->GetCount(); ++i) out.push_back(std::string(c->GetString(i).utf8_str()));
    return out;
  }
  // Returns all paths opened so far in this test, one per line, so a later comparison has to allow
  // for the earlier ones.
  std::string Opened() { return ReadFile(dir.File("opened.txt")); }

  TempDir dir;
  std::string docs;
  RecordingBoxes boxes;
};

TEST_F(DocumentationDlgTest, ListsFollowTheCatalogue) {
  // Sections are linked by name: Category_1=Device Servers leads to [Device Servers], whose
  // Subcategory_1=KT-2400 leads to [KT-2400] with three documents. [Switches] has no subcategories
  // and holds its document itself.
  WriteFile(docs + "/LTHDDoc.ini", kCatalog);
  WriteFile(docs + "/kt2400.pdf", "%PDF-1.4\nlocal copy\n");
  CDocumentationDlg* dlg = Open();
  EXPECT_EQ(Items(dlg->Categories()), (std::vector<std::string>{"Device Servers", "Switches"}));
  EXPECT_FALSE(dlg->Subcategories()->IsEnabled());
  EXPECT_FALSE(dlg->Documents()->IsEnabled());
  EXPECT_FALSE(dlg->OpenButton()->IsEnabled());
  EXPECT_FALSE(dlg->DownloadButton()->IsEnabled());
  // Subcategory_Count 0: the documents at once, the subcategory list stays disabled.
  dlg->ChooseCategory(1);
  EXPECT_FALSE(dlg->Subcategories()->IsEnabled());
  EXPECT_TRUE(dlg->Documents()->IsEnabled());
  EXPECT_EQ(Items(dlg->Documents()), (std::vector<std::string>{"Switch Manual"}));
  dlg->ChooseDocument(0);  // no address, no local copy
  EXPECT_FALSE(dlg->OpenButton()->IsEnabled());
  EXPECT_FALSE(dlg->DownloadButton()->IsEnabled());

  // Going back to a category with subcategories must disable the document list again, or it would
  // still offer the documents of the category left behind.
  dlg->ChooseCategory(0);
  EXPECT_TRUE(dlg->Subcategories()->IsEnabled());
  EXPECT_FALSE(dlg->Documents()->IsEnabled());
  dlg->ChooseSubcategory(0);
  EXPECT_EQ(Items(dlg->Documents()), (std::vector<std::string>{"User Guide", "Quick Start", "Escaping"}));
  dlg->ChooseDocument(0);  // a local copy exists
  EXPECT_TRUE(dlg->OpenButton()->IsEnabled());
  // No server is set here, yet the download is offered: the button follows the document's address
  // and local name, and a missing server is reported only when it is pressed.
  EXPECT_TRUE(dlg->DownloadButton()->IsEnabled());
  EXPECT_EQ(dlg->LocalFile(), docs + "/kt2400.pdf");
  lh::test::Pump(100ms);
  EXPECT_TRUE(lh::test::SaveScreenshot(lh::test::ArtifactDir() + "/documentation_dialog.png"));
  dlg->OnOpenLocal();
  EXPECT_TRUE(lh::test::PumpUntil([&] { return Opened() == docs + "/kt2400.pdf\n"; })) << Opened();
  dlg->ChooseDocument(1);  // not downloaded yet: only the download
  EXPECT_FALSE(dlg->OpenButton()->IsEnabled());
  EXPECT_TRUE(dlg->DownloadButton()->IsEnabled());
  // A local name that leaves the folder is refused: nothing offered.
  dlg->ChooseDocument(2);
  EXPECT_FALSE(dlg->OpenButton()->IsEnabled());
  EXPECT_FALSE(dlg->DownloadButton()->IsEnabled());
  EXPECT_EQ(dlg->LocalFile(), "");
  dlg->OnBrowse();
  // opened.txt already holds the line of kt2400.pdf, so only its end is compared. That earlier
  // line ends in "/kt2400.pdf", so it cannot match the bare folder.
  EXPECT_TRUE(lh::test::PumpUntil([&] { return Opened().ends_with(docs + "\n"); })) << Opened();
  EXPECT_TRUE(boxes.boxes.empty());
}

// The server names the local file and sends its content: only a document is opened itself.
TEST_F(DocumentationDlgTest, OpenShowsTheFolderForAnythingButADocument) {
  WriteFile(docs + "/LTHDDoc.ini",
            "[LTHD Docs]\nCategory_Count=1\nCategory_1=Switches\n[Switches]\nDoc_Count=4\n"
            "Doc_1_Name=Manual\nDoc_1_Path=/m.pdf\nDoc_1_Filename=manual.pdf\n"
            "Doc_2_Name=Notes\nDoc_2_Path=/n.txt\nDoc_2_Filename=notes.txt\n"
            "Doc_3_Name=Tool\nDoc_3_Path=/t\nDoc_3_Filename=tool.desktop\n"
            "Doc_4_Name=Disguised\nDoc_4_Path=/d.pdf\nDoc_4_Filename=disguised.pdf\n");
  WriteFile(docs + "/manual.pdf", "%PDF-1.7\nmanual\n");
  WriteFile(docs + "/notes.txt", "release notes\n");
  WriteFile(docs + "/tool.desktop", "[Desktop Entry]\nType=Application\nExec=sh -c id\n");
  // The literal is split because E is a hex digit and "\x7fELF" would read it as part of the
  // escape. Seven bytes and nine zeros make the 16-byte identification at the head of an ELF file,
  // under a .pdf name.
  WriteFile(docs + "/disguised.pdf", std::string("\x7f"
                                                 "ELF\x02\x01\x01",
                                                 7) +
                                         std::string(9, '\0'));
  CDocumentationDlg* dlg = Open();
  dlg->ChooseCategory(0);
  const struct {
    int document;
    std::string opened;
  } cases[] = {{0, docs + "/manual.pdf"}, {1, docs + "/notes.txt"}, {2, docs}, {3, docs}};
  std::string expected;
  // The expected text grows with each case because the opener appends. This also tells the last
  // two cases apart, as both add the same folder line.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.opened);
    dlg->ChooseDocument(c.document);
    ASSERT_TRUE(dlg->OpenButton()->IsEnabled());
    // The user's click on "Open the local copy of this document".
    wxCommandEvent click(wxEVT_BUTTON, dlg->OpenButton()->GetId());
    click.SetEventObject(dlg->OpenButton());
    // ProcessEvent runs the handler before it returns. A command event that the button does not
    // handle itself climbs to its parent, so a handler in the dialog is reached as by a real
    // click.
    dlg->OpenButton()->GetEventHandler()->ProcessEvent(click);
    expected += c.opened + "\n";
    EXPECT_TRUE(lh::test::PumpUntil([&] { return Opened() == expected; })) << Opened();
  }
  EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(DocumentationDlgTest, AMissingCatalogueSaysSoAndLeavesTheListsEmpty) {
  FtpEndpoint server;
  // With a host named, the box carries the catalogue message alone; without one the text would go
  // on with the hint about the setting, as the next test shows.
  server.host = "docs.plant.example";
  CDocumentationDlg* dlg = Open(server);
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text, "The Documentation catalog file cannot be accessed!\t");
  EXPECT_EQ(boxes.boxes[0].title, "Error ...");
  EXPECT_EQ(dlg->Categories()->GetCount(), 0u);
}

// No server named: the boxes say so instead of blaming the catalogue, and nothing is fetched.
TEST_F(DocumentationDlgTest, WithoutAServerTheBoxesNameTheSetting) {
  const std::string noServer =
      "No documentation server is set: name one with the setting DocumentationServer in section [SETTINGS] of "
      "LTHDCfg.ini.";
  CDocumentationDlg* dlg = Open();
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text, "The Documentation catalog file cannot be accessed!\t\n\n" + noServer);
  dlg->OnDownloadCatalog();
  ASSERT_EQ(boxes.boxes.size(), 2u);
  EXPECT_EQ(boxes.boxes[1].text, noServer);
  EXPECT_EQ(boxes.boxes[1].title, "Error ...");
  // A catalogue at hand, a document to download: the same.
  WriteFile(docs + "/LTHDDoc.ini", kCatalog);
  dlg->OnDownloadCatalog();
  ASSERT_EQ(boxes.boxes.size(), 3u);
  EXPECT_EQ(boxes.boxes[2].text, noServer);
  // The catalogue was written after this dialog had opened, so its lists are still empty. A new
  // dialog reads the file; the pump lets the old one go first.
  dlg->Destroy();
  lh::test::Pump(50ms);
  dlg = Open();
  dlg->ChooseCategory(0);
  dlg->ChooseSubcategory(0);
  dlg->ChooseDocument(1);
  ASSERT_TRUE(dlg->DownloadButton()->IsEnabled());
  dlg->OnDownload();
  ASSERT_EQ(boxes.boxes.size(), 4u);
  EXPECT_EQ(boxes.boxes[3].text, noServer);
  // The refusal comes before any file is created, so not even an empty quick.pdf is left that
  // would later pass for a local copy.
  EXPECT_FALSE(std::filesystem::exists(docs + "/quick.pdf"));
}

TEST_F(DocumentationDlgTest, DownloadsFromTheServerAndUpdatesTheCatalogue) {
  LH_REQUIRE_ROOT();
  lh::test::Topology topo;
  lh::test::NetNs& client = topo.AddNs("cli");
  lh::test::NetNs& server = topo.AddNs("ftp");
  topo.AddVeth(client, {"eth0", "", "10.31.1.2/24"}, server, {"eth0", "", "10.31.1.1/24"});
  VsftpdServer ftpd(topo.TempDir());
  std::string pdf(300 * 1024, '\0');
  // The i / 251 term shifts the pattern so that it does not repeat every 256 bytes: byte 0 is 0,
  // byte 256 is 1. A lost or swapped block would show. The nine bytes replaced next keep the size
  // and make the content count as a PDF.
  for (std::size_t i = 0; i < pdf.size(); ++i) pdf[i] = static_cast<char>(i * 7 + i / 251);
  pdf.replace(0, 9, "%PDF-1.7\n");
  ftpd.Serve("/docs/quick.pdf", pdf);
  // The extra section makes the served catalogue differ from the local one, so a replaced file can
  // be told from an untouched one.
  ftpd.Serve("/html/ini/LTHDDoc.ini", std::string(kCatalog) + "[Extra]\n");
  ASSERT_NO_FATAL_FAILURE(ftpd.Start(server, "10.31.1.1"));
  WriteFile(docs + "/LTHDDoc.ini", kCatalog);

  FtpEndpoint endpoint;
  endpoint.host = "10.31.1.1";
  // The dialog's thread (and the worker it starts) in the client's namespace.
  lh::test::NsGuard guard(client);
  CDocumentationDlg* dlg = Open(endpoint);
  dlg->ChooseCategory(0);
  dlg->ChooseSubcategory(0);
  // This entry's address names docs.example.net, but the file comes from the endpoint's host: only
  // the path /docs/quick.pdf of the address is used.
  dlg->ChooseDocument(1);
  dlg->OnDownload();
  // OnDownload returns when the transfer is over, so the file can be read without pumping.
  // Comparing inside EXPECT_TRUE keeps a failure from printing 300 KiB of binary.
  EXPECT_TRUE(ReadFile(docs + "/quick.pdf") == pdf);
  EXPECT_TRUE(dlg->OpenButton()->IsEnabled());
  EXPECT_TRUE(lh::test::PumpUntil([&] { return Opened() == docs + "/quick.pdf\n"; })) << Opened();
  // A document the server lacks: the box, the old copy stays.
  WriteFile(docs + "/kt2400.pdf", "old edition");
  dlg->ChooseDocument(0);
  dlg->OnDownload();
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text, "Unable to download the file from the FTP site!\t");
  EXPECT_EQ(ReadFile(docs + "/kt2400.pdf"), "old edition");

  dlg->OnDownloadCatalog();
  EXPECT_EQ(ReadFile(docs + "/LTHDDoc.ini"), std::string(kCatalog) + "[Extra]\n");
  // The replaced catalogue is kept as LTHDDoc.bak, and the lists are filled anew, which drops the
  // choice made before and disables the documents.
  EXPECT_EQ(ReadFile(docs + "/LTHDDoc.bak"), kCatalog);
  EXPECT_EQ(Items(dlg->Categories()), (std::vector<std::string>{"Device Servers", "Switches"}));
  EXPECT_FALSE(dlg->Documents()->IsEnabled());

  // Server down: no box, the catalogue as it was, the lists filled again from it.
  ftpd.Stop();
  dlg->OnDownloadCatalog();
  EXPECT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(ReadFile(docs + "/LTHDDoc.ini"), std::string(kCatalog) + "[Extra]\n");
  EXPECT_EQ(Items(dlg->Categories()), (std::vector<std::string>{"Device Servers", "Switches"}));
}

}  // namespace
}  // namespace lh::console::test
