/*
 * Lets the user narrow a documentation catalogue down to one document, then opens or downloads it.
 * Each choice clears and disables what depends on it before refilling the next list from the
 * catalogue: a category leads to subcategories or directly to documents, and a document sets the
 * local path and remote address that the two buttons work on. Downloads run on a worker thread
 * while the dialog waits and repaints. Fetching a new catalogue resets the lists and reads the
 * catalogue from disk again.
 */
#include "shared/documentation_dlg.hpp"

#include "core/files/app_settings.hpp"
#include "shared/gui_helpers.hpp"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/evtloop.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <filesystem>
#include <future>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lh::console {
namespace {

enum Control {
  kCategory = 1385,
  kSubcategory = 1386,
  kDocument = 1387,
  kOpenLocal = 1388,
  kDownload = 1389,
  kBrowse = 1390,
  kCatalog = 1392,
};

wxString Wx(const std::string& s) { return wxString::FromUTF8(s); }
std::string Utf8(const wxString& s) { return std::string(s.utf8_str()); }

bool Readable(const std::string& path) {
  // Really opening the file tests the permissions of this process. O_NONBLOCK keeps the call from
  // hanging on a named pipe, and O_CLOEXEC keeps the descriptor out of a program started
  // meanwhile.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

}  // namespace

bool CDocumentationDlg::Show(bool show) {
  // The preparation has to come before the base class makes the window visible.
  if (show) PrepareFirstShow(*this);
  return wxDialog::Show(show);
}

CDocumentationDlg::CDocumentationDlg(wxWindow* parent, std::string docsFolder, FtpEndpoint server,
                                     MessageBoxService* boxes)
    : wxDialog(parent, kDialogId, "Documentation ..."),
      docsFolder_(std::move(docsFolder)),
      server_(std::move(server)),
      boxes_(boxes) {
  auto* top = new wxBoxSizer(wxVERTICAL);
  auto* intro = new wxStaticText(this, wxID_ANY,
                                 "You can use the following drop-down menus to locate the documentation you need.\n"
                                 "Once you are there, you will be able to either open the local copy, if any, or "
                                 "download the latest edition.");
  intro->Wrap(FromDIP(620));
  top->Add(intro, 0, wxEXPAND | wxALL, 10);
  auto* grid = new wxFlexGridSizer(2, 6, 8);
  grid->AddGrowableCol(1);
  // Adds one labelled row to the grid and returns its drop-down list. The calls below therefore
  // also set the order of the rows on screen.
  const auto list = [&](int id, const char* label) {
    grid->Add(new wxStaticText(this, wxID_ANY, label), 0, wxALIGN_CENTER_VERTICAL);
    auto* c = new wxChoice(this, id);
    grid->Add(c, 1, wxEXPAND);
    return c;
  };
  categories_ = list(kCategory, "Category :");
  subcategories_ = list(kSubcategory, "Subcategory :");
  documents_ = list(kDocument, "Documentation :");
  top->Add(grid, 0, wxEXPAND | wxLEFT | wxRIGHT, 10);

  auto* docButtons = new wxBoxSizer(wxHORIZONTAL);
  open_ = new wxButton(this, kOpenLocal, "Open the local copy of this document");
  download_ = new wxButton(this, kDownload, "Download the latest edition from the web");
  docButtons->Add(open_, 1, wxRIGHT, 8);
  docButtons->Add(download_, 1);
  top->Add(docButtons, 0, wxEXPAND | wxALL, 10);
  auto* browse = new wxButton(this, kBrowse, "Browse the folder for already downloaded documentation");
  auto* catalog = new wxButton(this, kCatalog, "DOWNLOAD THE CURRENT DOCUMENTATION CATALOG ONLINE");
  top->Add(browse, 0, wxEXPAND | wxLEFT | wxRIGHT, 10);
  top->Add(catalog, 0, wxEXPAND | wxALL, 10);
  auto* close = new wxButton(this, wxID_OK, "Close");
  top->Add(close, 0, wxALIGN_RIGHT | wxLEFT | wxRIGHT | wxBOTTOM, 10);
  SetSizerAndFit(top);
  SetSize(wxSize(std::max(GetSize().x, FromDIP(660)), GetSize().y));
  CentreOnParent();

  // The handlers only pass the index on to public methods, so code can make the same choices
  // without an event.
  categories_->Bind(wxEVT_CHOICE, [this](wxCommandEvent& e) { ChooseCategory(e.GetSelection()); });
  subcategories_->Bind(wxEVT_CHOICE, [this](wxCommandEvent& e) { ChooseSubcategory(e.GetSelection()); });
  documents_->Bind(wxEVT_CHOICE, [this](wxCommandEvent& e) { ChooseDocument(e.GetSelection()); });
  open_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnOpenLocal(); });
  download_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnDownload(); });
  browse->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnBrowse(); });
  catalog->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnDownloadCatalog(); });

  // OnInitDialog
  ClearLists();
  // The result is ignored because the folder usually exists already. Only the last path component
  // is created, with access for the owner alone; if that fails, opening the catalogue reports it.
  if (!docsFolder_.empty()) ::mkdir(docsFolder_.c_str(), 0700);
  OpenCatalog();
}

// Returns the dialog to its state before any choice: no document remembered, all lists empty, and
// only the category list left enabled. It must run before OpenCatalog, since Fill appends and
// would otherwise list the categories twice.
void CDocumentationDlg::ClearLists() {
  document_.clear();
  localFile_.clear();
  remote_.clear();
  for (wxChoice* c : {categories_, subcategories_, documents_}) c->Clear();
  subcategories_->Disable();
  documents_->Disable();
  open_->Disable();
  download_->Disable();
}

void CDocumentationDlg::Fill(wxChoice* list, const std::vector<std::string>& items) {
  for (const std::string& item : items) list->Append(Wx(item));
}

bool CDocumentationDlg::HasServer() const { return !server_.host.empty(); }

void CDocumentationDlg::OpenCatalog() {
  const std::string path = (std::filesystem::path(docsFolder_) / kDocCatalogName).string();
  // The folder is tested first: with an empty one the path is just the bare file name, which would
  // be looked up in the current directory.
  catalogOpen_ = !docsFolder_.empty() && catalog_.Open(path);
  if (!catalogOpen_) {
    // Without a server no catalogue can ever have come: the box says where one is named.
    std::string text = "The Documentation catalog file cannot be accessed!\t";
    if (!HasServer()) text += "\n\n" + NoServerText();
    if (boxes_) boxes_->ShowMessageBox(text, "Error ...", BoxIcon::kError);
    return;
  }
  Fill(categories_, catalog_.Categories());
}

// Names the catalogue section that holds the listed documents: the chosen subcategory if there is
// one, else the category. The enabled state of the subcategory list tells whether the category has
// any, because ChooseCategory enables it only then.
std::string CDocumentationDlg::Section() const {
  if (subcategories_->IsEnabled() && subcategories_->GetSelection() != wxNOT_FOUND) {
    return Utf8(subcategories_->GetStringSelection());
  }
  return Utf8(categories_->GetStringSelection());
}

void CDocumentationDlg::ChooseCategory(int index) {
  // Changes nothing after a user's click, but is needed when code calls this, since the name is
  // read back from the list below.
  categories_->SetSelection(index);
  subcategories_->Clear();
  documents_->Clear();
  // Everything below the category is switched off before the catalogue is asked, so the early
  // return leaves no list or button active for the former category.
  subcategories_->Disable();
  documents_->Disable();
  open_->Disable();
  download_->Disable();
  const std::string category = Utf8(categories_->GetStringSelection());
  if (!catalogOpen_ || category.empty() || !catalog_.HasSection(category)) return;
  const std::vector<std::string> subs = catalog_.Subcategories(category);
  // Just one of the two lists is filled. Documents of a category with subcategories appear only
  // after ChooseSubcategory.
  if (!subs.empty()) {
    Fill(subcategories_, subs);
    subcategories_->Enable();
  } else {
    Fill(documents_, catalog_.Documents(category));
    documents_->Enable();
  }
}

void CDocumentationDlg::ChooseSubcategory(int index) {
  subcategories_->SetSelection(index);
  documents_->Clear();
  documents_->Disable();
  open_->Disable();
  download_->Disable();
  const std::string sub = Utf8(subcategories_->GetStringSelection());
  if (!catalogOpen_ || !catalog_.HasSection(sub)) return;
  Fill(documents_, catalog_.Documents(sub));
  documents_->Enable();
}

void CDocumentationDlg::ChooseDocument(int index) {
  documents_->SetSelection(index);
  open_->Disable();
  download_->Disable();
  document_ = Utf8(documents_->GetStringSelection());
  // Emptied before the lookup, so a document that is not found or not offered leaves no earlier
  // path behind; OnOpenLocal and OnDownload do nothing while these are empty.
  localFile_.clear();
  remote_.clear();
  const std::optional<DocEntry> doc = catalog_.FindDocument(Section(), document_);
  // A local name that is a path could reach any file: such a document is not offered.
  if (!doc || !IsSafeDocFileName(doc->fileName)) return;
  localFile_ = (std::filesystem::path(docsFolder_) / doc->fileName).string();
  remote_ = doc->remote;
  // The two buttons are independent: a document may have a readable local copy, a remote address,
  // both or neither. A missing server does not disable the download button; OnDownload then
  // explains which setting is needed.
  open_->Enable(Readable(localFile_));
  download_->Enable(!remote_.empty());
}

void CDocumentationDlg::OnOpenLocal() {
  if (!localFile_.empty()) OpenDocumentFile(localFile_);
}

// Blocks its caller until the work has finished, but keeps handling UI events so that the windows
// repaint. The work runs on another thread and must not touch the dialog or its controls.
FtpResult CDocumentationDlg::RunDownload(const char* waitText, const std::function<FtpResult()>& work) {
  CPleaseWaitDlg* wait = ShowPleaseWait(this, false);
  wait->SetText(waitText);
  // The explicit async policy matters: a deferred task would never report ready to wait_for, and
  // the loop below would not end.
  std::future<FtpResult> done = std::async(std::launch::async, work);
  while (done.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
    // Waits in steps of 20 ms and dispatches only the UI category between them. User input is a
    // category of its own, so this loop does not start a second download from a click.
    if (wxEventLoopBase* loop = wxEventLoopBase::GetActive()) loop->YieldFor(wxEVT_CATEGORY_UI);
  }
  const FtpResult r = done.get();
  wait->Destroy();
  // Only these two results bring up the message box; any other is left to the caller, without a
  // message here.
  if (r == FtpResult::kTransferFailed || r == FtpResult::kRefused) {
    if (boxes_)
      boxes_->ShowMessageBox("Unable to download the file from the FTP site!\t", "Error ...", BoxIcon::kError);
  }
  return r;
}

std::string CDocumentationDlg::NoServerText() {
  return std::string("No documentation server is set: name one with the setting ") + kDocServerKey + " in section [" +
         kSettingsSection + "] of LTHDCfg.ini.";
}

bool CDocumentationDlg::CheckServer() {
  if (HasServer()) return true;
  if (boxes_) boxes_->ShowMessageBox(NoServerText(), "Error ...", BoxIcon::kError);
  return false;
}

void CDocumentationDlg::OnDownload() {
  if (localFile_.empty() || remote_.empty()) return;
  if (!CheckServer()) return;
  // Copies for the worker, which thus reads no member of the dialog while events are being
  // handled.
  const std::string remote = remote_, local = localFile_;
  const FtpEndpoint server = server_;
  const FtpResult r = RunDownload("Downloading the selected document",
                                  [server, remote, local] { return FtpDownload(server, remote, local); });
  if (r != FtpResult::kOk) return;
  // The file has just been written to the local path, so the button is enabled without another
  // Readable test, and the document opens straight away.
  open_->Enable();
  OnOpenLocal();
}

void CDocumentationDlg::OnBrowse() {
  if (docsFolder_.empty()) return;
  // A folder is no document: a failure here is the file manager's or the opener's, in its words.
  MessageBoxService* boxes = boxes_;
  const std::string folder = docsFolder_;
  // The callback holds copies and not the dialog, so it does not depend on the dialog still being
  // there when the opener reports. The message box service does have to live that long.
  RunOpener(folder, [boxes, folder](const OpenerResult& r) {
    if (r.Opened() || !boxes) return;
    boxes->ShowMessageBox("Unable to show the folder " + folder + "\t\n\n" + OpenerFailureText(r), "Documentation ...",
                          BoxIcon::kError);
  });
}

void CDocumentationDlg::OnDownloadCatalog() {
  if (!CheckServer()) return;
  const std::string folder = docsFolder_;
  const FtpEndpoint server = server_;
  // The result is not needed here: RunDownload has told the user of a failure, and the lists are
  // rebuilt either way from whatever catalogue is on disk.
  RunDownload("Downloading Documentation Catalog", [server, folder] { return DownloadDocCatalog(server, folder); });
  ClearLists();
  OpenCatalog();
}

}  // namespace lh::console
