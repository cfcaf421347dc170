// The installer's pages without a window: which page and steps show, the path rows,
// the dialogs' answers, the typed rows and the events the window hands over.
#include "setup/installer_pages.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <memory>
#include <string>
#include <vector>

#include "headless_installer.h"
#include "host_ui/file_dialog.h"
#include "setup/installer_window.h"

namespace mvale::setup {
namespace {

namespace fs = std::filesystem;
using testing_support::HeadlessInstaller;

const fs::path kRom = "/games/ds/good fellows.nds";

// A record with no job run, the default folder replaced by a known one.
struct Installer {
  // The fixed folder keeps the expected paths independent of HOME and XDG_DATA_HOME on the machine
  // that runs the tests.
  Installer() : state(fs::path("/no/setup/files")) { state.folder = "/home/p/.local/share"; }
  InstallerState state;
};

// The text has to match exactly: "Done" with a capital is as unknown as "x", and both give the
// choose page in pretend mode, while empty text means no pretending at all.
TEST(InstallerPages, PretendModesFixThePageAndTheSteps) {
  struct Case {
    const char* text;
    s32 pretend;
    InstallerPage page;
    std::vector<StepState> steps;
  };
  using enum InstallerPage;
  const std::vector<StepState> idle(kStepCount, kStepPending);
  const Case cases[] = {
      {"", kPretendNone, choose, idle},
      {"working", kPretendWorking, installing,
       {kStepDone, kStepDone, kStepDone, kStepDone, kStepRunning, kStepPending}},
      {"done", kPretendDone, ready, std::vector<StepState>(kStepCount, kStepDone)},
      {"failed", kPretendFailed, stopped, {kStepFailed, kStepPending, kStepPending, kStepPending, kStepPending,
                                           kStepPending}},
      {"Done", kPretendChoose, choose, idle},
      {"x", kPretendChoose, choose, idle},
  };
  for (const Case& c : cases) {
    Installer installer;
    apply_pretend(installer.state, c.text);
    EXPECT_EQ(installer.state.pretend, c.pretend) << c.text;
    EXPECT_EQ(installer_page(installer.state), c.page) << c.text;
    for (int i = 0; i < kStepCount; ++i) EXPECT_EQ(shown_step(installer.state, i), c.steps[static_cast<std::size_t>(i)]) << c.text << i;
    // A pretend page shows the sample ROM when none was chosen.
    EXPECT_EQ(installer.state.rom, c.pretend == kPretendNone ? fs::path() : fs::path(kSampleRom)) << c.text;
  }
  Installer chosen;
  chosen.state.rom = kRom;
  apply_pretend(chosen.state, "done");
  EXPECT_EQ(chosen.state.rom, kRom);
}

// The flags are set by hand and no job is started, so only the choice of page is tested. A running
// job shows installing, a finished one ready or stopped by succeeded, and dismissed leads from
// either of those back to choose.
TEST(InstallerPages, TheRealPageFollowsTheJobAndBack) {
  struct Case {
    bool running, finished, succeeded, dismissed;
    s32 pretend;
    InstallerPage page;
  };
  using enum InstallerPage;
  const Case cases[] = {
      {false, false, false, false, kPretendNone, choose},   {true, false, false, false, kPretendNone, installing},
      {false, true, true, false, kPretendNone, ready},      {false, true, false, false, kPretendNone, stopped},
      {false, true, true, true, kPretendNone, choose},      {false, true, false, true, kPretendNone, choose},
      // "x" keeps the choose page whatever the job does.
      {true, false, false, false, kPretendChoose, choose},  {false, true, true, false, kPretendChoose, choose},
  };
  for (const Case& c : cases) {
    Installer installer;
    installer.state.job.running = c.running;
    installer.state.job.finished = c.finished;
    installer.state.job.succeeded = c.succeeded;
    installer.state.dismissed = c.dismissed;
    installer.state.pretend = c.pretend;
    EXPECT_EQ(installer_page(installer.state), c.page)
        << c.running << c.finished << c.succeeded << c.dismissed << c.pretend;
  }
  EXPECT_EQ(page_title(installing), "Installing");
  EXPECT_EQ(page_title(ready), "Ready to play");
  EXPECT_EQ(page_title(stopped), "Setup stopped");
  EXPECT_EQ(page_title(choose), "Install");
}

TEST(InstallerPages, TheGameFolderIsMadeInsideTheChosenOne) {
  Installer installer;
  EXPECT_EQ(install_folder_name(installer.state), "/home/p/.local/share/Marrowvale Recompilation");
  installer.state.folder.clear();
  // With no folder chosen the result stays empty; appending the name anyway would give a relative
  // path, and so a folder in the working directory.
  EXPECT_EQ(install_folder_name(installer.state), fs::path());
}

// One unit a byte: what fits is counted in bytes.
float bytes_wide(std::string_view text) { return static_cast<float>(text.size()); }

// Leading elements are dropped one at a time until ".../" and the rest fit. At width 19,
// ".../Games/DS/rom.nds" needs 20 bytes, so Games goes too and the 14 bytes of ".../DS/rom.nds"
// are used. The measure is a parameter, so no font is needed here.
TEST(InstallerPages, PathRowsElideToTheirLastElements) {
  struct Case {
    const char* path;
    float width;
    const char* label;
  };
  const Case cases[] = {
      {"/home/p/Games/DS/rom.nds", 24, "/home/p/Games/DS/rom.nds"},  // fits exactly
      {"/home/p/Games/DS/rom.nds", 23, ".../p/Games/DS/rom.nds"},
      {"/home/p/Games/DS/rom.nds", 20, ".../Games/DS/rom.nds"},
      {"/home/p/Games/DS/rom.nds", 19, ".../DS/rom.nds"},
      {"/home/p/Games/DS/rom.nds", 14, ".../DS/rom.nds"},
      {"/home/p/Games/DS/rom.nds", 13, ".../rom.nds"},
      // The file name stays whole, even where it does not fit.
      {"/home/p/Games/DS/rom.nds", 3, ".../rom.nds"},
      {"/a/very-long-file-name.nds", 10, ".../very-long-file-name.nds"},
      // A folder named with its slash elides as the folder.
      {"/home/p/Games/", 10, ".../Games"},
      {"", 2, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(elided_path_label(c.path, c.width, bytes_wide), c.label) << c.path << c.width;
}

// The tooltip of a hovered row is as wide as the whole path; an empty row has none.
TEST(InstallerPages, AHoveredPathRowShowsTheWholePath) {
  Installer installer;
  InstallerState& s = installer.state;
  s.dialogs = std::make_unique<RecordingDialogs>();
  s.rom = "/home/player/a folder with a rather long name/and another one below it/Games/DS/rom.nds";
  HeadlessInstaller ui;
  ASSERT_TRUE(ui.hover(s, "rom"));
  // ImGui takes a window's content size from the pass before, so a tooltip that has just appeared
  // needs one more pass to settle.
  ui.pass(s);
  // The name ImGui itself gives its first tooltip window, hence the internal header. The window
  // object outlives its last drawing, so the pointer is still valid when the row is empty.
  const ImGuiWindow* tip = ImGui::FindWindowByName("##Tooltip_00");
  ASSERT_NE(tip, nullptr);
  EXPECT_TRUE(tip->Active);
  EXPECT_NEAR(tip->ContentSize.x, ImGui::CalcTextSize(s.rom.c_str()).x, 1.0f);
  s.rom.clear();
  ui.pass(s);
  ui.pass(s);
  EXPECT_FALSE(tip->Active);
}

TEST(InstallerPages, DialogAnswersReplaceThePathsOnlyWhenAPathCame) {
  Installer installer;
  InstallerState& s = installer.state;
  s.rom = kRom;
  const fs::path folder = s.folder;
  struct Answer {
    DialogResult result;
    bool taken;
  };
  const Answer answers[] = {
      {{"/new/rom.nds", ""}, true},
      {{"", ""}, false},                      // cancelled
      {{"", "zenity ended with exit code 5"}, false},  // failed
  };
  for (const Answer& a : answers) {
    // Set by hand, as while a dialog shows. Each kind of answer has to clear it, a cancel and an
    // error too, or the buttons would stay disabled.
    s.dialog_open = true;
    on_rom_chosen(s, a.result);
    EXPECT_FALSE(s.dialog_open.load());
    s.dialog_open = true;
    on_folder_chosen(s, a.result);
    EXPECT_FALSE(s.dialog_open.load());
    // An answer waits in pending_rom or pending_folder until this call moves it into the shown
    // path. Both pending values are emptied here, so that an answer is taken once.
    take_pending_paths(s);
    EXPECT_EQ(s.rom, a.taken ? fs::path("/new/rom.nds") : kRom);
    EXPECT_EQ(s.folder, a.taken ? fs::path("/new/rom.nds") : folder);
    EXPECT_FALSE(s.pending_rom || s.pending_folder);
    s.rom = kRom;
    s.folder = folder;
  }
}

TEST(InstallerPages, DropsReplaceTheRomExceptWhileInstalling) {
  Installer installer;
  InstallerState& s = installer.state;
  // The same array goes into several events, so the handler may neither free the name nor change
  // it.
  char dropped[] = "/downloads/dropped.nds";
  SDL_Event drop{};
  drop.type = SDL_DROPFILE;
  drop.drop.file = dropped;
  s.job.running = true;
  handle_installer_event(s, drop);
  EXPECT_EQ(s.rom, fs::path());
  s.job.running = false;
  // On any other page, the ready and stopped pages too.
  for (const bool succeeded : {true, false}) {
    s.rom = kRom;
    s.job.finished = true;
    s.job.succeeded = succeeded;
    handle_installer_event(s, drop);
    EXPECT_EQ(s.rom, fs::path(dropped));
  }
  drop.drop.file = nullptr;
  handle_installer_event(s, drop);
  EXPECT_EQ(s.rom, fs::path(dropped));
}

// The first event only asks the job to cancel and keeps the window, which is still needed while
// the job winds down; the same event closes it once running is false.
TEST(InstallerPages, ACloseCancelsARunningInstallElseClosesTheWindow) {
  SDL_Event quit{};
  quit.type = SDL_QUIT;
  SDL_Event close{};
  close.type = SDL_WINDOWEVENT;
  close.window.event = SDL_WINDOWEVENT_CLOSE;
  SDL_Event other{};
  other.type = SDL_WINDOWEVENT;
  other.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
  for (const SDL_Event& event : {quit, close}) {
    Installer installer;
    InstallerState& s = installer.state;
    s.job.running = true;
    handle_installer_event(s, event);
    EXPECT_TRUE(s.job.cancel.load());
    EXPECT_FALSE(s.close_requested);
    s.job.running = false;
    handle_installer_event(s, event);
    EXPECT_TRUE(s.close_requested);
  }
  Installer installer;
  handle_installer_event(installer.state, other);
  EXPECT_FALSE(installer.state.close_requested);
}

TEST(InstallerPages, TheDialogButtonsStartWhereThePathsAreAndWaitForTheAnswer) {
  Installer installer;
  InstallerState& s = installer.state;
  // The state owns the object through s.dialogs; the plain pointer is kept to read the requests
  // and to give the answers, and is valid as long as that owner holds it.
  auto* dialogs = new RecordingDialogs;
  s.dialogs.reset(dialogs);
  HeadlessInstaller ui;

  // No ROM yet: no start folder; Install waits for a ROM.
  ASSERT_TRUE(ui.click(s, "Browse..."));
  ASSERT_EQ(dialogs->requests().size(), 1u);
  DialogRequest request = dialogs->requests()[0];
  EXPECT_EQ(request.kind, DialogKind::open_file);
  EXPECT_EQ(request.filter_name, "A DS ROM (.nds)");
  EXPECT_EQ(request.filter_pattern, "nds");
  EXPECT_EQ(request.start_folder, "");
  EXPECT_EQ(zenity_arguments(request),
            (std::vector<std::string>{"--file-selection", "--file-filter=A DS ROM (.nds) | *.nds"}));
  // While it shows, the buttons do nothing.
  EXPECT_TRUE(s.dialog_open.load());
  // With a ROM and a folder set, the open dialog is the one thing left to hold Install back.
  s.rom = kRom;
  // click returns true for an item that is shown, even if it is disabled, so the assertion proves
  // only that the button is there. The unchanged request count and the idle job prove that the
  // click did nothing.
  for (const char* button : {"Browse...", "Change...", "Install"}) ASSERT_TRUE(ui.click(s, button)) << button;
  EXPECT_EQ(dialogs->requests().size(), 1u);
  EXPECT_FALSE(s.job.running.load() || s.job.finished.load());
  s.rom.clear();
  // The answer reaches the row at the next pass.
  ASSERT_TRUE(dialogs->answer({"/games/ds/chosen.nds", ""}));
  ui.pass(s);
  take_pending_paths(s);
  EXPECT_EQ(s.rom, fs::path("/games/ds/chosen.nds"));

  // With a ROM, its folder; a cancel keeps both paths.
  ASSERT_TRUE(ui.click(s, "Browse..."));
  ASSERT_EQ(dialogs->requests().size(), 2u);
  EXPECT_EQ(dialogs->requests()[1].start_folder, "/games/ds");
  ASSERT_TRUE(dialogs->answer({}));
  take_pending_paths(s);
  EXPECT_FALSE(s.dialog_open.load());
  EXPECT_EQ(s.rom, fs::path("/games/ds/chosen.nds"));

  // The folder dialog starts in the parent, not in the game folder below it.
  ASSERT_TRUE(ui.click(s, "Change..."));
  ASSERT_EQ(dialogs->requests().size(), 3u);
  request = dialogs->requests()[2];
  EXPECT_EQ(request.kind, DialogKind::open_folder);
  EXPECT_EQ(request.start_folder, "/home/p/.local/share");
  EXPECT_EQ(s.dialog_start, "/home/p/.local/share");
  // The trailing slash makes zenity open inside the folder; without it the last element would be
  // taken as a name to select in the parent.
  EXPECT_EQ(zenity_arguments(request),
            (std::vector<std::string>{"--file-selection", "--directory", "--filename=/home/p/.local/share/"}));
  ASSERT_TRUE(dialogs->answer({}));
  take_pending_paths(s);
  EXPECT_EQ(s.folder, fs::path("/home/p/.local/share"));
  EXPECT_EQ(s.rom, fs::path("/games/ds/chosen.nds"));

  // No folder: the folder dialog opens wherever it likes, and Install stays disabled.
  s.folder.clear();
  ASSERT_TRUE(ui.click(s, "Change..."));
  EXPECT_EQ(dialogs->requests()[3].start_folder, "");
  ASSERT_TRUE(dialogs->answer({}));
  // The ROM is set and the dialog has been answered, so the empty folder alone disables Install.
  ASSERT_TRUE(ui.click(s, "Install"));
  // finished is looked at too, as a job that started and failed at once would no longer be
  // running.
  EXPECT_FALSE(s.job.running.load() || s.job.finished.load());
}

TEST(InstallerPages, WithoutDialogsTheRowsTakeWholeTypedPaths) {
  Installer installer;
  InstallerState& s = installer.state;
  // No dialogs were set, so the rows are text fields and the two buttons are not drawn.
  HeadlessInstaller ui;
  ui.pass(s);
  EXPECT_FALSE(ui.items.contains("Browse..."));
  EXPECT_FALSE(ui.items.contains("Change..."));
  ASSERT_TRUE(ui.items.contains("rom"));
  ASSERT_TRUE(ui.items.contains("to"));

  // The click gives the row the focus that type_and_enter relies on.
  ASSERT_TRUE(ui.click(s, "rom"));
  ui.type_and_enter(s, "games/rom.nds");
  EXPECT_EQ(s.rom, fs::path());
  EXPECT_EQ(s.typed_rom.refusal, "Type the whole path, beginning with /.");
  // The refused text stays to be mended.
  EXPECT_STREQ(s.typed_rom.text.data(), "games/rom.nds");

  // A dropped file shows in the row at once.
  char dropped[] = "/downloads/dropped.nds";
  drop_file(s, dropped);
  ui.pass(s);
  // The drop has to replace the refused text as well, or the row would show a path other than the
  // ROM in use.
  EXPECT_STREQ(s.typed_rom.text.data(), dropped);
  // The folder row edits the parent folder.
  EXPECT_STREQ(s.typed_folder.text.data(), "/home/p/.local/share");
}

TEST(InstallerPages, ATypedWholePathIsTakenAndAnEmptiedRowChangesNothing) {
  TypedPath typed;
  fs::path target = "/old/rom.nds";
  auto type = [&](std::string_view text) {
    // Clearing the whole buffer and copying at most one byte less than its size keeps the text
    // zero-terminated, also after a longer one.
    typed.text.fill(0);
    text.copy(typed.text.data(), typed.text.size() - 1);
    take_typed_path(typed, target);
  };
  type("/games/rom.nds");
  EXPECT_EQ(target, fs::path("/games/rom.nds"));
  EXPECT_EQ(typed.refusal, "");
  // An emptied row does not clear the target: the old path stays and is written back into the
  // field.
  type("");
  EXPECT_EQ(target, fs::path("/games/rom.nds"));
  EXPECT_STREQ(typed.text.data(), "/games/rom.nds");
  // This path is relative, so it is refused and the last accepted one stays.
  type("./rom.nds");
  EXPECT_EQ(target, fs::path("/games/rom.nds"));
  EXPECT_NE(typed.refusal, "");
}

}  // namespace
}  // namespace mvale::setup
