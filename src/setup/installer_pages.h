#pragma once
// The installer window's shared record and its pages: the choose page, the step list
// of the installing, ready and stopped pages, the path rows and the dialogs' answers.
// Drawn with Dear ImGui on the main thread, once per presenter pass.
#include <array>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/types.h"
#include "host_ui/file_dialog.h"
#include "setup/install.h"

struct SDL_Window;

namespace mvale::setup {

// The folder an install makes inside the chosen one.
inline constexpr const char kGameFolderName[] = "Marrowvale Recompilation";
// The ROM the pretend pages show when none was given.
inline constexpr const char kSampleRom[] = "/home/player/Games/DS/Marrowvale - Good Fellows (USA).nds";

enum Pretend : s32 { kPretendNone = 0, kPretendChoose = 1, kPretendWorking = 2, kPretendDone = 3, kPretendFailed = 4 };

// HARBOR_SETUP_PRETEND's text as a pretend mode (compared exactly; empty is none).
s32 pretend_mode(std::string_view text);

enum class InstallerPage : u8 { installing, ready, stopped, choose };

// What a path typed in place of a dialog shows and says.
struct TypedPath {
  std::array<char, 4096> text{};
  std::filesystem::path shown;  // the path last put into `text`
  std::string refusal;          // why the last typed path was not taken
};

struct InstallerState {
  explicit InstallerState(const std::filesystem::path& setup_files);
  // A job checked against `release` (tests install ROMs of their own).
  InstallerState(const std::filesystem::path& setup_files, const SupportedRelease& release);

  InstallJob job;
  SDL_Window* window = nullptr;
  std::filesystem::path rom;
  std::filesystem::path folder;  // where the game folder will be made
  bool close_requested = false;
  bool play_requested = false;
  bool dismissed = false;  // the last result page was left with Back
  s32 pretend = kPretendNone;

  std::mutex mutex;  // the pending results; the dialogs' answers clear dialog_open under it too
  std::optional<std::filesystem::path> pending_rom;
  std::optional<std::filesystem::path> pending_folder;
  // A dialog is showing; set here and cleared by its answer, on whatever thread that comes.
  std::atomic<bool> dialog_open{false};
  std::string dialog_start;  // where the last dialog opened

  // The system's dialogs; null where there are none, and the rows take typed paths.
  std::unique_ptr<FileDialogs> dialogs;
  TypedPath typed_rom;
  TypedPath typed_folder;
};

// The pretend mode and, for a pretend page, the sample ROM when none is chosen.
void apply_pretend(InstallerState& state, std::string_view pretend_text);

// Empty when `folder` is, else `folder` joined with the game folder's name.
std::filesystem::path install_folder_name(const InstallerState& state);

InstallerPage installer_page(const InstallerState& state);
std::string_view page_title(InstallerPage page);

// The state a step shows: the job's, or the pretend page's.
StepState shown_step(const InstallerState& state, int step);

// The dialogs' answers: the first path replaces the pending one; a cancel or a
// failure leaves it. Either way the dialog is over.
void on_rom_chosen(InstallerState& state, const DialogResult& result);
void on_folder_chosen(InstallerState& state, const DialogResult& result);

// Moves the dialogs' pending answers into `rom` and `folder` (once per pass).
void take_pending_paths(InstallerState& state);

// A dropped file becomes the ROM, except while an install runs.
void drop_file(InstallerState& state, const char* file);

// The two dialog buttons: open the system's dialog where it starts. False when no
// dialog opened (one is open already, or there are no dialogs).
bool browse_for_rom(InstallerState& state);
bool change_folder(InstallerState& state);

// Takes a typed path into `target` unless it is refused; an empty text changes nothing.
void take_typed_path(TypedPath& typed, std::filesystem::path& target);

// The label of a path row `available` wide: the whole path when it fits, else
// ".../" and the longest tail of its last elements that fits, never less than its
// last element. `width` measures a text.
std::string elided_path_label(const std::filesystem::path& path, float available,
                              const std::function<float(std::string_view)>& width);

// One path row: the path, or `hint` (dimmed) when it is empty; elided to `width`, the
// whole path as the tooltip.
void path_field(const char* id, const std::filesystem::path& path, const char* hint, float width);

// One frame of the installer's ImGui window at the UI scale `scale`.
void draw_installer(InstallerState& state, float scale);

}  // namespace mvale::setup
