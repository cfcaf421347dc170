#pragma once
// What the game does with a save file the player chose in the save dialog: an import is
// checked now and carried out after the run ends (the game restarts on it); an export
// is written at once.
#include <filesystem>
#include <string>

#include "common/types.h"
#include "host_ui/file_dialog.h"

namespace mvale {

enum class SaveDialogKind : u8 { import_save = 1, export_save = 2 };

struct SaveChoice {
  std::string notice;  // empty: nothing to tell (a cancel)
  bool warning = false;
  std::filesystem::path import;  // the checked file to import, when the import goes ahead
};

// `save_failing`: the save writer's last write failed.
SaveChoice take_save_choice(const DialogResult& result, SaveDialogKind kind, const std::filesystem::path& save_path,
                            bool save_failing);

// Whether both paths name one file on disk (device and inode), whatever links lead there.
bool same_file_on_disk(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace mvale
