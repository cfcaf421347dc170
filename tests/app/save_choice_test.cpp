/*
 * Runs take_save_choice on real files in a fresh folder and checks the notice, the warning flag
 * and the import path it returns, then what is on disk afterwards. Each test builds its own
 * Folder, whose current save is filled with a known byte, so an overwritten file shows up as a
 * different image. Refusals and imports must leave the current save as it was, while an export
 * must put an equal copy at the chosen path.
 */
#include "app/save_choice.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "../common/test_support.h"
#include "common/file.h"
#include "system/save_file.h"

namespace mvale {
namespace {

using testing_support::fresh_folder;

// The first and last bytes differ from both fills used here, so a shifted or truncated copy cannot
// pass for a whole one.
Bytes image(u8 fill) {
  Bytes b(kSaveFileSize, fill);
  b[0] = 0x12;
  b[kSaveFileSize - 1] = 0x34;
  return b;
}

struct Folder {
  // Must stay declared before save: members are initialised in declaration order and save is built
  // from dir.
  std::filesystem::path dir = fresh_folder();
  std::filesystem::path save = dir / "marrowvale.sav";
  Folder() { write_save_file(save, image(0x5A)); }
};

TEST(SaveChoice, RefusalsComeInOrderAndChangeNothing) {
  const Folder f;
  write_save_file(f.dir / "other.sav", image(0x11));
  write_file(f.dir / "short.sav", Bytes(100, 0));
  std::filesystem::create_symlink(f.save, f.dir / "link.sav");
  // The symbolic and hard links are further names for the current save. A comparison of path text
  // would miss both, and resolving links would still miss the hard one.
  ASSERT_EQ(::link(f.save.c_str(), (f.dir / "hard.sav").c_str()), 0);
  struct Case {
    DialogResult result;
    SaveDialogKind kind;
    bool failing;
    std::string notice;  // a prefix
  };
  const std::string other = (f.dir / "other.sav").string();
  // An empty path with no error is a cancel, and it stays silent even while the writer is failing.
  // The failing writer in turn comes before the check of the chosen file: short.sav gets the
  // writer's message when failing is true and the import refusal when it is false.
  const Case cases[] = {
      {{"", "zenity ended with exit code 5"},
       SaveDialogKind::import_save,
       false,
       "Save dialog failed. zenity ended with exit code 5"},
      {{"", ""}, SaveDialogKind::import_save, false, ""},  // a cancel says nothing
      {{"", ""}, SaveDialogKind::export_save, true, ""},
      // A failing writer is named first, whatever was chosen.
      {{(f.dir / "short.sav").string(), ""},
       SaveDialogKind::import_save,
       true,
       "Resolve the current save error before importing or exporting."},
      {{f.save.string(), ""},
       SaveDialogKind::export_save,
       true,
       "Resolve the current save error before importing or exporting."},
      {{f.save.string(), ""}, SaveDialogKind::import_save, false, "Choose a different file from the current save."},
      {{(f.dir / "link.sav").string(), ""},
       SaveDialogKind::import_save,
       false,
       "Choose a different file from the current save."},
      {{(f.dir / "hard.sav").string(), ""},
       SaveDialogKind::export_save,
       false,
       "Choose a different file from the current save."},
      {{(f.dir / "." / "marrowvale.sav").string(), ""},
       SaveDialogKind::export_save,
       false,
       "Choose a different file from the current save."},
      {{(f.dir / "short.sav").string(), ""}, SaveDialogKind::import_save, false, "That save was not imported: "},
      {{(f.dir / "absent.sav").string(), ""}, SaveDialogKind::import_save, false, "That save was not imported: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result.path + " / " + c.result.error);
    const SaveChoice choice = take_save_choice(c.result, c.kind, f.save, c.failing);
    EXPECT_TRUE(choice.notice.starts_with(c.notice)) << choice.notice;
    // Every string starts with an empty prefix, so the silent cases need this separate check.
    EXPECT_EQ(choice.notice.empty(), c.notice.empty());
    EXPECT_EQ(choice.warning, !c.notice.empty());
    EXPECT_TRUE(choice.import.empty());
  }
  EXPECT_EQ(read_save_file(f.save, true), image(0x5A));
  EXPECT_EQ(read_save_file(f.dir / "other.sav", true), image(0x11));
  EXPECT_FALSE(std::filesystem::exists(f.dir / "absent.sav"));
  // The message of a file that is no save says why.
  const SaveChoice s =
      take_save_choice({(f.dir / "short.sav").string(), ""}, SaveDialogKind::import_save, f.save, false);
  EXPECT_NE(s.notice.find("2 Mbit"), std::string::npos) << s.notice;
}

TEST(SaveChoice, AnImportIsCheckedAndLeftForTheRestart) {
  const Folder f;
  const std::filesystem::path other = f.dir / "other.sav";
  write_save_file(other, image(0x11));
  const SaveChoice choice = take_save_choice({other.string(), ""}, SaveDialogKind::import_save, f.save, false);
  EXPECT_EQ(choice.notice, "The game restarts with the imported save.");
  EXPECT_FALSE(choice.warning);
  // An accepted import only hands back the path; the replacing is left to the caller.
  EXPECT_EQ(choice.import, other);
  EXPECT_EQ(read_save_file(f.save, true), image(0x5A));  // nothing is replaced before the run ends
}

TEST(SaveChoice, AnExportWritesTheSaveByteForByte) {
  const Folder f;
  const std::filesystem::path out = f.dir / "sub dir" / "copy.sav";
  std::filesystem::create_directories(out.parent_path());
  write_file(out, Bytes(3, 0));  // an older file there is replaced
  const SaveChoice choice = take_save_choice({out.string(), ""}, SaveDialogKind::export_save, f.save, false);
  EXPECT_EQ(choice.notice, "The save was exported to " + out.string() + ".");
  EXPECT_FALSE(choice.warning);
  EXPECT_TRUE(choice.import.empty());
  // The size passed is one more than a save holds, so an overlong copy cannot be cut to a matching
  // length.
  EXPECT_EQ(read_file(out, kSaveFileSize + 1), image(0x5A));
  EXPECT_FALSE(std::filesystem::exists(out.string() + ".tmp"));

  // No save yet, or a place that cannot be written: the export says why.
  std::filesystem::remove(f.save);
  const SaveChoice missing = take_save_choice({out.string(), ""}, SaveDialogKind::export_save, f.save, false);
  EXPECT_TRUE(missing.notice.starts_with("The save could not be exported. the save ")) << missing.notice;
  EXPECT_TRUE(missing.warning);
  // The failed export must leave the earlier copy intact.
  EXPECT_EQ(read_file(out, kSaveFileSize + 1), image(0x5A));
  // Puts the save back so that the next failure can come only from the destination.
  write_save_file(f.save, image(0x5A));
  write_file(f.dir / "other.sav", Bytes(3, 0));  // a file where the folder would be
  const SaveChoice nowhere =
      take_save_choice({(f.dir / "other.sav" / "x.sav").string(), ""}, SaveDialogKind::export_save, f.save, false);
  EXPECT_TRUE(nowhere.notice.starts_with("The save could not be exported. ")) << nowhere.notice;
}

}  // namespace
}  // namespace mvale
