// The documentation catalogue without a server: its lists, the local-name rule, the server
// path and what counts as a catalogue.
#include "core/files/doc_catalog.hpp"
#include "core_test_util.hpp"

#include <gtest/gtest.h>

namespace lh::console::test {
namespace {

TEST(DocCatalogTest, ListsFollowTheCountsAndSections) {
  TempDir dir;
  const std::string path = dir.File("LTHDDoc.ini");
  WriteFile(path,
            "[LTHD Docs]\nCategory_Count=2\nCategory_1=Device Servers\nCategory_2=Switches\n"
            "[Device Servers]\nSubcategory_Count=2\nSubcategory_1=KT-2400\nSubcategory_2=KT-8800\n"
            "[KT-2400]\nDoc_Count=2\nDoc_1_Name=User Guide\nDoc_1_Path=/docs/kt2400 guide.pdf\n"
            "Doc_1_Filename=kt2400.pdf\nDoc_2_Name=User Guide\nDoc_2_Path=/second\nDoc_2_Filename=second.pdf\n"
            "[Switches]\nSubcategory_Count=0\nDoc_Count=1\nDoc_1_Name=Switch Manual\n"
            "Doc_1_Path=ftp://docs.example.net/sw/manual.pdf\nDoc_1_Filename=sw.pdf\n");
  DocCatalog c;
  ASSERT_TRUE(c.Open(path));
  EXPECT_EQ(c.Categories(), (std::vector<std::string>{"Device Servers", "Switches"}));
  EXPECT_EQ(c.Subcategories("Device Servers"), (std::vector<std::string>{"KT-2400", "KT-8800"}));
  // Subcategory_Count 0: the category holds its documents directly.
  EXPECT_TRUE(c.Subcategories("Switches").empty());
  EXPECT_EQ(c.Documents("Switches"), (std::vector<std::string>{"Switch Manual"}));
  EXPECT_FALSE(c.HasSection("KT-8800"));
  EXPECT_FALSE(c.HasSection(""));
  // The first document of the name wins.
  const auto doc = c.FindDocument("KT-2400", "User Guide");
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->remote, "/docs/kt2400 guide.pdf");
  EXPECT_EQ(doc->fileName, "kt2400.pdf");
  EXPECT_FALSE(c.FindDocument("KT-2400", "Nothing"));
  EXPECT_FALSE(c.Open(dir.File("missing.ini")));
}

// The index keeps what a read of the file by name gives.
TEST(DocCatalogTest, LookupsFollowTheProfileRules) {
  TempDir dir;
  const std::string path = dir.File("LTHDDoc.ini");
  const std::string longName(300, 'n');
  WriteFile(path,
            "Doc_Count=9\n"  // before any section: read by no name
            "[ lthd DOCS ]\r\n category_count = 3 \r\nCATEGORY_1=  Device Servers \r\n"
            "Category_2=a=b;#c\r\nCategory_2=second\r\n"
            "Category_3=" +
                longName +
                "\r\n"
                "[Device Servers]\nDoc_Count=2\nDoc_1_Name=Guide\nDoc_1_Path=/g\nDoc_1_Filename=g.pdf\n"
                "no equals sign here\nDoc_2_Name=Other\n"
                "[device servers]\nDoc_Count=5\nDoc_3_Name=later section\n"
                "[Empty]\n");
  DocCatalog c;
  ASSERT_TRUE(c.Open(path));
  // Names without regard to case and trimmed; the first "=" splits; the first key of a name
  // wins; a value is cut to the room a read gives it.
  EXPECT_EQ(c.Categories(), (std::vector<std::string>{"Device Servers", "a=b;#c", longName.substr(0, 254)}));
  // The first section of a name is the one read.
  EXPECT_EQ(c.Documents("DEVICE SERVERS"), (std::vector<std::string>{"Guide", "Other"}));
  EXPECT_TRUE(c.HasSection("empty"));
  EXPECT_TRUE(c.Documents("Empty").empty());
  EXPECT_FALSE(c.HasSection(" "));
  const auto doc = c.FindDocument(" device servers ", "Guide");
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->fileName, "g.pdf");
  EXPECT_FALSE(c.FindDocument("Device Servers", "later section"));
}

// A catalogue larger than the dialog takes is refused when opened and when downloaded; one at
// the limit is read.
TEST(DocCatalogTest, OversizedCatalogueIsRefused) {
  TempDir dir;
  const std::string head = "[LTHD Docs]\nCategory_Count=1\nCategory_1=Only\n";
  std::string text = head + ";" + std::string(kMaxDocCatalogBytes - head.size() - 2, 'x') + "\n";
  ASSERT_EQ(text.size(), kMaxDocCatalogBytes);
  const std::string path = dir.File("LTHDDoc.ini");
  WriteFile(path, text);
  DocCatalog c;
  ASSERT_TRUE(c.Open(path));
  EXPECT_EQ(c.Categories(), (std::vector<std::string>{"Only"}));
  EXPECT_TRUE(IsValidDocCatalog(text));
  text.insert(head.size(), "x");
  WriteFile(path, text);
  EXPECT_FALSE(c.Open(path));
  EXPECT_FALSE(IsValidDocCatalog(text));
  // The catalogue read before stays.
  EXPECT_EQ(c.Categories(), (std::vector<std::string>{"Only"}));
}

TEST(DocCatalogTest, LocalNamesAreNamesNotPaths) {
  const std::pair<const char*, bool> cases[] = {
      {"guide.pdf", true},    {"User Guide v2.pdf", true},
      {"a.b.c", true},        {"", false},
      {".", false},           {"..", false},
      {"../evil.pdf", false}, {"sub/guide.pdf", false},
      {"/etc/passwd", false}, {"..\\evil.pdf", false},
      {"a\\b", false},        {"x..pdf", false},
      {"line\nbreak", false},
  };
  for (const auto& [name, safe] : cases) EXPECT_EQ(IsSafeDocFileName(name), safe) << name;
}

TEST(DocCatalogTest, ServerPathDropsSchemeAndServer) {
  const std::pair<const char*, const char*> cases[] = {
      {"ftp://docs.example.net/html/a.pdf", "/html/a.pdf"}, {"FTP://docs.example.net:2121/x/y z.pdf", "/x/y z.pdf"},
      {"/html/ini/LTHDDoc.ini", "/html/ini/LTHDDoc.ini"},   {"ftp://docs.example.net", "/"},
      {"relative/path.pdf", "relative/path.pdf"},
  };
  for (const auto& [remote, path] : cases) EXPECT_EQ(FtpServerPath(remote), path) << remote;
}

TEST(DocCatalogTest, ServerFromTheSettingsFile) {
  TempDir dir;
  const std::string path = dir.File("LTHDCfg.ini");
  const struct {
    const char* value;
    const char* host;
    int port;
  } cases[] = {
      {nullptr, "", 21},  // none named: no server
      {"", "", 21},
      {"docs.example.net", "docs.example.net", 21},
      {"docs.example.net:2121", "docs.example.net", 2121},
      {"ftp://10.1.2.3:2100/ignored/path", "10.1.2.3", 2100},
      {"[fd00::1]:2121", "fd00::1", 2121},
      {"fd00::1", "fd00::1", 21},
      {"docs.example.net:99999", "docs.example.net", 21},
  };
  for (const auto& c : cases) {
    WriteFile(path, c.value ? std::string("[SETTINGS]\nDocumentationServer=") + c.value + "\n" : "[SETTINGS]\n");
    const FtpEndpoint e = DocumentationServer(path);
    EXPECT_EQ(e.host, c.host) << (c.value ? c.value : "absent");
    EXPECT_EQ(e.port, c.port) << (c.value ? c.value : "absent");
  }
}

TEST(DocCatalogTest, WhatCountsAsACatalogue) {
  EXPECT_TRUE(IsValidDocCatalog("[LTHD Docs]\r\nCategory_Count=0\r\n"));
  EXPECT_TRUE(IsValidDocCatalog("; comment\n[lthd docs]\ncategory_count = 12\nCategory_1=a\n"));
  EXPECT_FALSE(IsValidDocCatalog(""));
  EXPECT_FALSE(IsValidDocCatalog("<html><body>404 Not Found</body></html>"));
  EXPECT_FALSE(IsValidDocCatalog("[LTHD Docs]\nCategory_Count=\n"));
  EXPECT_FALSE(IsValidDocCatalog("[LTHD Docs]\nCategory_Count=-1\n"));
  EXPECT_FALSE(IsValidDocCatalog(std::string("[LTHD Docs]\nCategory_Count=1\n\0\x01", 31)));
}

}  // namespace
}  // namespace lh::console::test
