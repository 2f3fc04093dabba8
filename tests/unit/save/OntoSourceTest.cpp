// The window's save never writes onto its source: a destination that is the
// image is refused with one error box before anything starts, and a saved file
// whose name is the image's fails alone with a warning, whichever way the save
// is called.
#include "SaveSupport.h"

namespace {

// Each test gets a fresh image whose volume holds a file called like the image itself, next to one
// harmless file.
class SaveOntoSource : public testing::Test {
 protected:
  void SetUp() override {
    if (!TMtoolsImage::Available()) GTEST_SKIP() << "mkfs.fat or mtools missing";
    ASSERT_TRUE(Image.Create(1440, 12, 1)) << Image.LastError;
    ASSERT_TRUE(Image.CopyIn("/disk.img", SeededBytes(3000, 1))) << Image.LastError;
    ASSERT_TRUE(Image.CopyIn("/KEEP.BIN", SeededBytes(2000, 2))) << Image.LastError;
    // Read before the image is opened, so a change made by opening it would count too.
    Before = ReadWholeFile(Image.ImagePath);
    Opened = OpenImageFile(Image.ImagePath);
    // A fatal failure here keeps the test body from running; the tests dereference Drive
    // unchecked.
    ASSERT_TRUE(Opened.Drive);
  }

  TMtoolsImage Image;
  std::string Before;
  TOpenedImage Opened;
};

TEST_F(SaveOntoSource, TheImageAsDestinationIsRefusedBeforeTheSave) {
  TScriptedMessages messages;
  TFixedDirSelect select;
  select.Destination = Image.ImagePath;
  TSaveSession session;
  SaveItems(*Opened.Drive, ChildrenOf(*Opened.Drive->RootFolder, false), false, select, nullptr,
            &session);
  ASSERT_EQ(messages.Shown.size(), 1u);
  EXPECT_EQ(messages.Shown[0].Kind, TMsgKind::Error);
  // Searching backwards from position 0 can match only there, so this tests the start of the text.
  EXPECT_EQ(messages.Shown[0].Text.rfind("Nothing was saved: the folder " + Image.ImagePath, 0), 0u)
      << messages.Shown[0].Text;
  EXPECT_NE(messages.Shown[0].Text.find("it is the source"), std::string::npos);
  EXPECT_EQ(select.Begun, 0);
  EXPECT_TRUE(session.Root.empty()) << "no report may be written beside a refused destination";
  // Though nothing began, the refusal is recorded, so the session does not look like a success.
  ASSERT_EQ(session.Failed.size(), 1u);
  // Compared as a plain truth value, so a mismatch does not print the whole image.
  EXPECT_TRUE(ReadWholeFile(Image.ImagePath) == Before) << "the image changed";
}

TEST_F(SaveOntoSource, TheVolumesFileNamedLikeTheImageFailsAlone) {
  // Each entry point is called directly, so each has to refuse the source by itself.
  for (const char* way : {"SaveItems", "SaveFile", "SaveTo"}) {
    SCOPED_TRACE(way);
    TScriptedMessages messages;
    // All: the image would be replaced, were it not the source.
    messages.Answers = {TMsgResult::All};
    TSaveSession session;
    // The slash is needed: the file's name follows it directly in the expected message.
    const std::string folder = Image.Folder + "/";
    auto* impostor = dynamic_cast<TFATFile*>(ChildByName(*Opened.Drive->RootFolder, "disk.img"));
    ASSERT_NE(impostor, nullptr);
    if (std::string(way) == "SaveItems") {
      TFixedDirSelect select;
      select.Destination = Image.Folder;
      SaveItems(*Opened.Drive, ChildrenOf(*Opened.Drive->RootFolder, false), false, select, nullptr,
                &session);
      // KEEP.BIN alone counts; the refused file does not stop it.
      EXPECT_EQ(session.Files, 1u);
      EXPECT_EQ(ReadWholeFile(Image.Folder + "/KEEP.BIN"), AsText(SeededBytes(2000, 2)));
    } else if (std::string(way) == "SaveFile") {
      // Replacing is already agreed to, so only the check for the source can stop the write.
      bool replace = true;
      SaveFile(*impostor, folder, 1, nullptr, replace, &session);
    } else {
      SaveTo(*impostor, folder, 1, nullptr, &session);
    }
    ASSERT_EQ(session.Failed.size(), 1u);
    EXPECT_EQ(session.Failed[0].Path, "Root/disk.img");
    EXPECT_EQ(session.Failed[0].Error, "refused: it is the source");
    EXPECT_EQ(messages.CountStartingWith("Not saved: " + folder + "disk.img: it is the source"),
              1u);
    EXPECT_TRUE(ReadWholeFile(Image.ImagePath) == Before) << "the image changed";
  }
}

}  // namespace
