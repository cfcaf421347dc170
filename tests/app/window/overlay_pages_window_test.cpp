// The settings overlay's bindings and save pages in play, under Xvfb: a binding captured
// by pressing the key itself, and a save exported and imported through a zenity of the
// test's own, the way a player clicks them (xdotool), read from outside (the settings
// file while the game runs, the save files, the game's own lines).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <format>
#include <map>
#include <string>
#include <thread>

#include "common/file.h"
#include "system/save_file.h"
#include "window_test_support.h"

namespace mvale {
namespace {

using namespace window_test;
namespace fs = std::filesystem;

// Where the overlay draws in a first window of 640x700 at UI scale 1 (the settings
// window centred, 602x640), as window shots of the two pages show.
constexpr int kStartKeyButton[2] = {434, 564};  // Controls, the Start row's keys
constexpr int kImportButton[2] = {268, 216};    // Saves
constexpr int kExportButton[2] = {391, 216};
// The path field that stands in for zenity, and its Export button before and after a refusal.
constexpr int kTypedPathField[2] = {300, 358};
constexpr int kTypedPathExport[2] = {98, 403};
constexpr int kTypedPathExportBelowRefusal[2] = {98, 428};

// The game window's X id once it is up, or 0.
unsigned long game_window() {
  const std::string ids = command_output("xdotool search --name '^Marrowvale: Good Fellows' 2>/dev/null");
  return ids.empty() ? 0 : std::stoul(ids);
}

// Each as a player does it, then a second for the overlay's next frames to take it.
void click(unsigned long window, const int (&at)[2]) {
  command_output(std::format("xdotool mousemove --window {} {} {} click 1", window, at[0], at[1]));
  std::this_thread::sleep_for(std::chrono::seconds(1));
}

void key(unsigned long window, const char* name) {
  command_output(std::format("xdotool key --window {} {}", window, name));
  std::this_thread::sleep_for(std::chrono::seconds(1));
}

// The game in play with the overlay open on `page`.
Child play(const fs::path& game, int page, const std::map<std::string, std::string>& env = {}) {
  std::map<std::string, std::string> all = env;
  all.emplace("SDL_AUDIODRIVER", "dummy");
  return start(game / "marrowvale",
               {"--overlay-page", std::to_string(page), "--size", "640x700", "--no-audio", "--no-mic"}, game, all);
}

// Waits for the window, then for the game to run (the title's rate is not 0): the overlay
// opens at the first VBlank.
unsigned long wait_for_the_overlay() {
  unsigned long window = 0;
  if (!eventually([&] { return (window = game_window()) != 0; }, 90)) return 0;
  const auto running = [&] {
    const std::string title = command_output(std::format("xdotool getwindowname {} 2>/dev/null", window));
    return title.find(" Hz") != std::string::npos && title.find(" 0.00 Hz") == std::string::npos;
  };
  if (!eventually(running, 90)) return 0;
  std::this_thread::sleep_for(std::chrono::seconds(2));  // the overlay's first frames
  return window;
}

TEST(AppWindow, ABindingIsCapturedFromTheKeyboardInPlay) {
  const fs::path game = game_folder();
  const fs::path settings = game / "data/user/settings.json";
  const Child child = play(game, 4);
  const unsigned long window = wait_for_the_overlay();
  ASSERT_NE(window, 0u);
  click(window, kStartKeyButton);
  // F1 waits while the capture is armed; K is the key that binds.
  key(window, "F1");
  key(window, "k");
  EXPECT_TRUE(eventually([&] { return read_text(settings).find("\"Start\": \"K\"") != std::string::npos; }, 30))
      << read_text(settings);
  // F1 closes the overlay now; the game's own keys work again.
  key(window, "F1");
  key(window, "ctrl+q");
  const Ended e = wait(child, 60);
  EXPECT_EQ(e.code, 0) << e.err;
  EXPECT_NE(e.err.find("marrowvale: Choose a key with a unique name. F1 opens settings."), std::string::npos) << e.err;
}

// zenity, first on PATH, answers from the files beside it.
struct Stub {
  explicit Stub(const fs::path& folder) : dir(folder) {
    fs::create_directories(dir);
    write_text_file(
        dir / "zenity",
        "#!/bin/sh\nd=$(dirname \"$0\")\ncat \"$d/reply\"\ncat \"$d/complaint\" >&2\nexit $(cat \"$d/code\")\n");
    fs::permissions(dir / "zenity", fs::perms::owner_all);
    answer(1, "");
  }
  void answer(int code, const std::string& reply, const std::string& complaint = "") const {
    write_text_file(dir / "code", std::to_string(code));
    write_text_file(dir / "reply", reply.empty() ? "" : reply + "\n");
    write_text_file(dir / "complaint", complaint);
  }
  std::map<std::string, std::string> env() const { return {{"PATH", dir.string() + ":" + std::getenv("PATH")}}; }
  fs::path dir;
};

TEST(AppWindow, SavesAreExportedAndImportedThroughTheDialog) {
  const fs::path game = game_folder();
  const fs::path save = game / "data/user/save/marrowvale.sav";
  const fs::path folder = game.parent_path();
  const Stub stub(folder / "stub");
  Bytes first(kSaveFileSize, 0xFF);
  write_file(save, first);
  Child child = play(game, 6, stub.env());
  unsigned long window = wait_for_the_overlay();
  ASSERT_NE(window, 0u);
  // The game's own lines name what happened; each answer is read from its end.
  auto said = [&](const std::string& line) {
    return eventually([&] { return read_text(child.err).find("marrowvale: " + line) != std::string::npos; }, 30);
  };
  stub.answer(0, (folder / "exported.sav").string());
  click(window, kExportButton);
  ASSERT_TRUE(said(std::format("The save was exported to {}.", (folder / "exported.sav").string())))
      << read_text(child.err);
  EXPECT_EQ(read_text(folder / "exported.sav"), read_text(save));  // byte for byte
  fs::create_symlink(save, folder / "link.sav");
  stub.answer(0, (folder / "link.sav").string());
  click(window, kImportButton);
  EXPECT_TRUE(said("Choose a different file from the current save.")) << read_text(child.err);
  write_text_file(folder / "notes.sav", "not a save");
  stub.answer(0, (folder / "notes.sav").string());
  click(window, kImportButton);
  EXPECT_TRUE(said("That save was not imported: ")) << read_text(child.err);
  stub.answer(5, "", "cannot open display");
  click(window, kExportButton);
  EXPECT_TRUE(said("Save dialog failed. zenity ended with exit code 5: cannot open display")) << read_text(child.err);

  // An import ends this run; the game starts again on the imported save.
  Bytes other(kSaveFileSize, 0x11);
  write_file(folder / "other.sav", other);
  const std::string before = read_text(save);
  stub.answer(0, (folder / "other.sav").string());
  click(window, kImportButton);
  const Ended e = wait(child, 60);
  EXPECT_EQ(e.code, 0) << e.err;
  EXPECT_NE(e.err.find("marrowvale: The game restarts with the imported save."), std::string::npos) << e.err;
  EXPECT_NE(e.err.find(std::format("marrowvale: imported {} (the previous save is", (folder / "other.sav").string())),
            std::string::npos)
      << e.err;
  EXPECT_EQ(read_text(save.string() + ".bak"), before);
  // The new process, on the same command line: the overlay opens again; F1 closes it and
  // the player quits.
  window = wait_for_the_overlay();
  ASSERT_NE(window, 0u);
  key(window, "F1");
  key(window, "ctrl+q");
  EXPECT_TRUE(eventually([&] { return game_window() == 0; }, 60));
}

// Without zenity the overlay asks for the path in a field of its own: typed, refused when
// it is not whole, then written to.
TEST(AppWindow, WithoutZenityASaveIsExportedToATypedPath) {
  const fs::path game = game_folder();
  const fs::path save = game / "data/user/save/marrowvale.sav";
  const fs::path folder = game.parent_path();
  fs::create_directories(folder / "no-programs");
  write_file(save, Bytes(kSaveFileSize, 0x3C));
  const Child child = play(game, 6, {{"PATH", (folder / "no-programs").string()}});
  const unsigned long window = wait_for_the_overlay();
  ASSERT_NE(window, 0u);
  click(window, kExportButton);
  save_screen("typed_path_offered");
  // The offered name is selected: what is typed replaces it.
  command_output(std::format("xdotool type --window {} 'exported.sav'", window));
  click(window, kTypedPathExport);
  save_screen("typed_path_refused");
  const fs::path out = folder / "typed copy.sav";
  click(window, kTypedPathField);
  // Held for a while: ImGui's SDL backend loses a key pressed and let go within one of its frames.
  command_output(std::format("xdotool keydown --window {0} ctrl+a sleep 0.2 keyup --window {0} ctrl+a", window));
  command_output(std::format("xdotool type --window {} '{}'", window, out.string()));
  click(window, kTypedPathExportBelowRefusal);
  EXPECT_TRUE(eventually(
      [&] {
        return read_text(child.err).find(std::format("marrowvale: The save was exported to {}.", out.string())) !=
               std::string::npos;
      },
      30))
      << read_text(child.err);
  EXPECT_TRUE(read_text(out) == read_text(save));  // byte for byte
  EXPECT_FALSE(fs::exists(game / "exported.sav"));
  key(window, "F1");
  key(window, "ctrl+q");
  const Ended e = wait(child, 60);
  EXPECT_EQ(e.code, 0) << e.err;
}

}  // namespace
}  // namespace mvale
