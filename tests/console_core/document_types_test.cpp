// Which downloaded documents are handed to the opener as they are, and which as their folder.
#include "core/files/document_types.hpp"
#include "core_test_util.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace lh::console::test {
namespace {

TEST(DocumentTypes, OnlyDocumentsWhoseContentAgreesAreOpenedThemselves) {
  TempDir dir;
  const std::string elf = std::string(
                              "\x7f"
                              "ELF\x02\x01\x01",
                              7) +
                          std::string(9, '\0') + "code";
  const std::string zip = std::string("PK\x03\x04\x14\x00\x08\x00", 8) + "jar";
  struct Case {
    const char* name;
    std::string content;
    bool itself;  // else its folder
  } cases[] = {
      {"guide.pdf", "%PDF-1.7\n%\xe2\xe3\xcf\xd3\n1 0 obj", true},
      {"GUIDE.PDF", "%PDF-1.4\n", true},
      {"page.html", "<!DOCTYPE html><html><body>Guide</body></html>", true},
      {"page.htm", "<html></html>", true},
      {"notes.txt", "release notes\n", true},
      {"empty.txt", "", true},
      {"program.pdf", elf, false},  // an executable under a document's name
      {"archive.pdf", zip, false},  // an archive (a Java program among them)
      {"fake.html", elf, false},
      {"notes.txt.desktop", "[Desktop Entry]\nType=Application\nExec=sh -c id\n", false},
      {"setup.sh", "#!/bin/sh\nid\n", false},
      {"tool.jar", zip, false},
      {"update.exe", "MZ\x90", false},
      {"no-extension", "%PDF-1.7\n", false},
      {"guide.pdf.bak", "%PDF-1.7\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.File(c.name);
    WriteFile(path, c.content);
    EXPECT_EQ(DocumentOpenTarget(path), c.itself ? path : dir.Path().string());
  }
  // A folder is shown as it is; a name that is not there is left for the opener to report.
  EXPECT_EQ(DocumentOpenTarget(dir.Path().string()), dir.Path().string());
  EXPECT_EQ(DocumentOpenTarget(dir.File("missing.pdf")), dir.File("missing.pdf"));
  // Not a regular file: a pipe named like a document is never opened (nor read).
  ASSERT_EQ(mkfifo(dir.File("pipe.txt").c_str(), 0600), 0);
  EXPECT_EQ(DocumentOpenTarget(dir.File("pipe.txt")), dir.Path().string());
}

}  // namespace
}  // namespace lh::console::test
