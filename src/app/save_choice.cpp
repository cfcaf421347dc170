/*
 * Turns the save dialog's answer into a notice and, for an import that passes its check, the path
 * to carry out later. Dialog errors, a cancel, a failing save writer and the current save being
 * chosen are settled in that order, before any save is read.
 */
#include "app/save_choice.h"

#include <sys/stat.h>

#include <exception>
#include <format>

#include "system/save_file.h"

namespace mvale {

bool same_file_on_disk(const std::filesystem::path& a, const std::filesystem::path& b) {
  struct stat sa{};
  struct stat sb{};
  // stat follows links. A path that cannot be examined counts as different, which lets an export
  // go to a file that does not exist yet.
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

SaveChoice take_save_choice(const DialogResult& result, SaveDialogKind kind, const std::filesystem::path& save_path,
                            bool save_failing) {
  if (!result.error.empty()) return {"Save dialog failed. " + result.error, true, {}};
  if (result.path.empty()) return {};
  if (save_failing) return {"Resolve the current save error before importing or exporting.", true, {}};
  const std::filesystem::path chosen(result.path);
  if (same_file_on_disk(chosen, save_path)) return {"Choose a different file from the current save.", true, {}};
  if (kind == SaveDialogKind::import_save) {
    try {
      (void)read_save_file(chosen, true);
    } catch (const std::exception& e) {
      return {std::format("That save was not imported: {}", e.what()), true, {}};
    }
    return {"The game restarts with the imported save.", false, chosen};
  }
  try {
    // Read completely before the destination is written, so an unreadable save leaves the chosen
    // file untouched.
    const Bytes image = read_save_file(save_path, true);
    write_save_file(chosen, image);
  } catch (const std::exception& e) {
    return {std::format("The save could not be exported. {}", e.what()), true, {}};
  }
  return {std::format("The save was exported to {}.", result.path), false, {}};
}

}  // namespace mvale
