// The type-name service over the shared MIME database: only the extension
// counts, whatever else the name holds and however many names were asked.
#include <gtest/gtest.h>

#include <string>

#include "frontend/MimeTypeNames.h"

namespace {

TEST(MimeTypeNames, OnlyTheExtensionCounts) {
  TMimeTypeNames names;
  const std::string text = names.TypeName("E0000001.TXT", false);
  ASSERT_FALSE(text.empty());
  // Names that other patterns of the database would match by their stem or by
  // a double extension still get the type of their last extension.
  for (const char* name : {"README.TXT", "X.TXT", "E0000002.TXT", "MAKEFILE.TXT", "A.B.TXT"}) {
    EXPECT_EQ(names.TypeName(name, false), text) << name;
  }
  EXPECT_EQ(names.TypeName("ARCHIVE.TAR.GZ", false), names.TypeName("X.GZ", false));
  EXPECT_NE(names.TypeName("PHOTO.JPG", false), text);
  EXPECT_EQ(names.TypeName("UNKNOWN.QQZ", false), "");
  // Folders: one type, whatever the name.
  const std::string folder = names.TypeName("DOCS", true);
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(names.TypeName("OLD.TXT", true), folder);
}

TEST(MimeTypeNames, ManyExtensionsKeepTheAnswers) {
  TMimeTypeNames names;
  const std::string text = names.TypeName("A.TXT", false);
  const std::string jpeg = names.TypeName("A.JPG", false);
  // A hostile disk may hold any number of extensions; what is remembered stays bounded.
  for (int i = 0; i < 6000; ++i) names.TypeName("F." + std::to_string(i) + "Q", false);
  EXPECT_EQ(names.TypeName("B.TXT", false), text);
  EXPECT_EQ(names.TypeName("B.JPG", false), jpeg);
}

}  // namespace
