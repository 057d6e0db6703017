// "Documentation ...": pick a document of the catalogue through three drop-down lists, open
// its local copy, download its latest edition, browse the Docs folder, update the catalogue.
#pragma once

#include "core/base/core_services.hpp"
#include "core/files/doc_catalog.hpp"

#include <wx/dialog.h>

#include <functional>
#include <string>

class wxButton;
class wxChoice;

namespace lh::console {

class CDocumentationDlg : public wxDialog {
 public:
  static constexpr int kDialogId = 301;

  // docsFolder: the full path of the "Docs" folder; server: the documentation server.
  CDocumentationDlg(wxWindow* parent, std::string docsFolder, FtpEndpoint server, MessageBoxService* boxes);
  // The first show at the client size the dialog has (PrepareFirstShow).
  bool Show(bool show = true) override;

  // The user's choices, as the lists report them.
  void ChooseCategory(int index);
  void ChooseSubcategory(int index);
  void ChooseDocument(int index);
  void OnOpenLocal();
  void OnDownload();
  void OnBrowse();
  void OnDownloadCatalog();

  wxChoice* Categories() const { return categories_; }
  wxChoice* Subcategories() const { return subcategories_; }
  wxChoice* Documents() const { return documents_; }
  wxButton* OpenButton() const { return open_; }
  wxButton* DownloadButton() const { return download_; }
  // The chosen document's local file (full path) and remote address.
  const std::string& LocalFile() const { return localFile_; }
  const std::string& RemoteAddress() const { return remote_; }

 private:
  void OpenCatalog();
  // No server named in the settings: nothing can be downloaded.
  bool HasServer() const;
  static std::string NoServerText();
  // True with a server; else the box that names the setting.
  bool CheckServer();
  void ClearLists();
  void Fill(wxChoice* list, const std::vector<std::string>& items);
  // Runs the download on a worker under the please-wait window; the window keeps painting.
  FtpResult RunDownload(const char* waitText, const std::function<FtpResult()>& work);
  std::string Section() const;

  std::string docsFolder_;
  FtpEndpoint server_;
  MessageBoxService* boxes_;
  DocCatalog catalog_;
  bool catalogOpen_ = false;
  std::string document_, localFile_, remote_;
  wxChoice* categories_ = nullptr;
  wxChoice* subcategories_ = nullptr;
  wxChoice* documents_ = nullptr;
  wxButton* open_ = nullptr;
  wxButton* download_ = nullptr;
};

}  // namespace lh::console
