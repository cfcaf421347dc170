/*
 * Prepares the process, then runs either the installer or the game. game_main notes the folder the
 * command was typed in, has prepare_process move to the game folder, and branches on the first
 * argument. The working folder is shared state: the report paths and the install paths used by
 * play are relative to it, so the move comes before the streams, the crash handler and the game.
 * Standard exceptions from setup or from starting and running the game end as one exit code, after
 * a line on standard error.
 */
#include "app/process_entry.h"

#include <unistd.h>

#include <cstdio>
#include <exception>
#include <format>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "app/app.h"
#include "app/command_line.h"
#include "common/failure.h"
#include "common/file.h"
#include "cpu/dispatch.h"
#include "host/crash.h"
#include "host/program_folder.h"
#include "host_ui/message_box.h"
#include "install/install_paths.h"
#include "setup/module.h"
#include "setup/setup_main.h"

namespace mvale {
namespace {

constexpr int kTopLevelError = 3;

// symlink_status looks at the entry itself, so a link counts even when its target is gone. With
// the error code, a folder that cannot be searched answers false instead of throwing.
bool holds_knowledge(const std::filesystem::path& folder) {
  std::error_code error;
  return std::filesystem::exists(std::filesystem::symlink_status(folder / "knowledge", error));
}

void print_line(std::string_view text) { std::fputs(std::format("{}\n", text).c_str(), stderr); }

// Streams nobody reads are pointed somewhere harmless; standard error then lands
// in the game folder's report folder, replaced at every start. Outside a game folder
// nothing is written: a closed standard error writes to /dev/null.
void prepare_standard_streams(bool in_game_folder) {
  // All three kinds are read before anything is reopened, so the choices below rest on the streams
  // the process was started with.
  const host::StreamKind in = host::stream_kind(STDIN_FILENO);
  const host::StreamKind out = host::stream_kind(STDOUT_FILENO);
  const host::StreamKind err = host::stream_kind(STDERR_FILENO);
  if (err == host::StreamKind::closed || err == host::StreamKind::other) {
    bool reopened = false;
    if (in_game_folder) {
      std::error_code ignored;
      std::filesystem::create_directories("data/local/reports", ignored);
      reopened = host::reopen_stream(STDERR_FILENO, "data/local/reports/marrowvale-stderr.txt", true);
    }
    // Only a closed stream falls back to /dev/null; one of kind `other` stays as it is when the
    // report file was not opened.
    if (!reopened && err == host::StreamKind::closed) reopened = host::reopen_stream(STDERR_FILENO, "/dev/null", true);
    // Unbuffered, so a message is already in the file if the process dies right after it.
    if (reopened) std::setvbuf(stderr, nullptr, _IONBF, 0);
  }
  if (out == host::StreamKind::closed && host::reopen_stream(STDOUT_FILENO, "/dev/null", true))
    std::setvbuf(stdout, nullptr, _IONBF, 0);
  // A new file takes the lowest free descriptor, so a closed 0, 1 or 2 left open to reuse could be
  // taken by a data file opened later.
  if (in == host::StreamKind::closed) host::reopen_stream(STDIN_FILENO, "/dev/null", false);
}

// Such a run may have nobody to dismiss a dialog, so play prints its error without the box.
bool unattended(const Options& options) { return options.hidden || !options.script.empty() || !options.inject.empty(); }

int play(int argc, char** argv) {
  Options options;
  const int refused = parse_options(argc, argv, options, stdout, stderr);
  // Zero or more is an exit code and ends the program before the module is loaded; a negative
  // result means go on.
  if (refused >= 0) return refused;
  // Relative to the working folder, which is the game folder.
  const InstallPaths paths = install_paths({});
  try {
    const std::filesystem::path folder = host::executable_directory();
    tables_install(setup::load_module(folder));
    return run_game(paths, options);
  } catch (const Failure& e) {
    print_line(std::format("error: {}", e.what()));
    if (!unattended(options)) show_error_box("Marrowvale", std::format("The game could not start.\n\n{}", e.what()));
  } catch (const std::exception& e) {
    print_line(std::format("internal error: {}", e.what()));
  }
  return kTopLevelError;
}

}  // namespace

std::filesystem::path choose_game_folder(const std::filesystem::path& current,
                                         const std::filesystem::path& program_folder) {
  if (holds_knowledge(current)) return current;
  std::filesystem::path folder = program_folder;
  // Six rounds are the program's folder and five parents. From /g/build/bin with the entry in /g,
  // the third round finds it.
  for (int i = 0; i < 6 && !folder.empty(); ++i) {
    if (holds_knowledge(folder)) return folder;
    const std::filesystem::path parent = folder.parent_path();
    // The root is its own parent, so the climb ends there.
    if (parent == folder) break;
    folder = parent;
  }
  return current;
}

void prepare_process() {
  std::error_code error;
  const std::filesystem::path current = std::filesystem::current_path(error);
  bool in_game_folder = false;
  if (!error) {
    const std::filesystem::path folder = choose_game_folder(current, host::executable_directory());
    std::filesystem::current_path(folder, error);
    // Checked again because choose_game_folder also returns `current` when no folder qualified,
    // and because the move itself can fail.
    in_game_folder = !error && holds_knowledge(folder);
  }
  prepare_standard_streams(in_game_folder);
  host::install_crash_handler("marrowvale", in_game_folder ? "data/local/reports/crash.txt" : "");
}

// An absolute `typed` replaces `folder` in the join. From /home/u, "D/" becomes /home/u/D/, has no
// filename and is cut to /home/u/D; the root has no relative part and stays "/".
std::filesystem::path path_as_typed(const std::filesystem::path& folder, const std::filesystem::path& typed) {
  if (typed.empty()) return {};
  std::filesystem::path path = (folder / typed).lexically_normal();
  if (!path.has_filename() && path.has_relative_path()) path = path.parent_path();
  return path;
}

int game_main(int argc, char** argv) {
  // The install's --rom and --to name places of the folder the command was typed
  // in, which the process leaves for the game folder now.
  std::error_code no_folder;
  const std::filesystem::path typed_in = std::filesystem::current_path(no_folder);
  prepare_process();
  if (argc >= 2 && std::string_view(argv[1]) == "--install") {
    try {
      std::vector<std::string> install_args(argv, argv + argc);
      // Options are read as name and value pairs, so a value that happens to be "--to" is not
      // taken for a name. A last name without a value is left alone, and nothing is rewritten when
      // the starting folder is unknown.
      for (std::size_t i = 2; !no_folder && i + 1 < install_args.size(); i += 2) {
        if (install_args[i] == "--rom" || install_args[i] == "--to")
          install_args[i + 1] = path_as_typed(typed_in, path_from_utf8(install_args[i + 1])).string();
      }
      // The pointers lead into the strings of install_args, so they are collected only after the
      // rewriting, which may move a string's buffer. The closing null keeps the shape of argv and
      // is not counted in argc.
      std::vector<char*> args;
      args.reserve(install_args.size() + 1);
      for (std::string& a : install_args) args.push_back(a.data());
      args.push_back(nullptr);
      return setup_main(host::executable_directory(), argc, args.data(), 2);
    } catch (const std::exception& e) {
      print_line(std::format("error: {}", e.what()));
      show_error_box("Harbor Setup", std::format("Setup could not continue.\n\n{}", e.what()));
      return kTopLevelError;
    }
  }
  return play(argc, argv);
}

}  // namespace mvale
