// The App's side of the settings overlay without a window: SDL's dummy video and its
// disk audio driver, the App's own parts driven as the main loop drives them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "../common/scratch.h"
#include "app/app.h"
#include "app/settings_file.h"
#include "common/file.h"
#include "common/system_info.h"
#include "system/save_file.h"

namespace mvale {
namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& path) {
  const Bytes bytes = read_file(path, 1 << 20);
  return std::string(bytes.begin(), bytes.end());
}

// A microphone that is never opened: the tests hand its samples over themselves.
struct SilentBackend : MicBackend {
  bool open(u32, const std::string&, Samples, std::string&) override { return true; }
  void close() override {}
  std::string device_name() override { return "test"; }
};

class OverlayApp : public testing::Test {
 protected:
  void SetUp() override {
    folder = testing_support::scratch_root() / "app";
    fs::remove_all(folder);
    fs::create_directories(folder / "data/local");
    previous = fs::current_path();
    fs::current_path(folder);  // the App's data folders are relative
    sound_file = folder / "sound.raw";
    ::setenv("SDL_DISKAUDIOFILE", sound_file.c_str(), 1);
    options.settings = (folder / "settings.json").string();
    paths = install_paths(folder);
    app = std::make_unique<App>(paths, options);
    app->settings_path = options.settings;
    app->start_input();
    load_key_bindings(app->input.key_bindings, app->settings);
    app->start_overlay();
  }
  void TearDown() override {
    app->audio.close();
    app.reset();
    SDL_Quit();
    fs::current_path(previous);
  }

  // One frame of the window as far as the state goes: a page's edit handed back.
  void edit_in_overlay(void (*edit)(Settings&)) {
    OverlayState& s = *app->overlay_state;
    std::lock_guard lock(s.mutex);
    s.take_incoming();
    edit(s.draft);
    s.draft_changed = true;
    s.hand_back_draft();
  }
  std::string notice() {
    std::lock_guard lock(app->overlay_state->mutex);
    return app->overlay_state->incoming_notice;
  }
  void open_sound() {
    std::string error;
    ASSERT_TRUE(app->audio.open({.enabled = true, .volume = 1.0f, .latency_ms = 60, .device = ""}, error)) << error;
  }

  fs::path folder;
  fs::path previous;
  fs::path sound_file;
  Options options;
  InstallPaths paths;
  std::unique_ptr<App> app;
};

TEST_F(OverlayApp, AnEditHandedBackIsAppliedAndRewritesTheSettingsFileInThatKeyAlone) {
  save_settings_file(folder / "before.json", app->settings);
  app->open_overlay();
  edit_in_overlay([](Settings& s) { s.layout.gap = 12; });
  app->apply_overlay_changes(host_now_ns());
  EXPECT_EQ(app->settings.layout.gap, 12);
  const std::string before = read_text(folder / "before.json");
  const std::string after = read_text(folder / "settings.json");
  ASSERT_FALSE(after.empty());
  // The one line that changed.
  std::vector<std::string> changed;
  std::size_t a = 0;
  std::size_t b = 0;
  while (a < before.size() && b < after.size()) {
    const std::size_t a_end = before.find('\n', a);
    const std::size_t b_end = after.find('\n', b);
    const std::string line_a = before.substr(a, a_end - a);
    const std::string line_b = after.substr(b, b_end - b);
    if (line_a != line_b) changed.push_back(line_b);
    a = a_end == std::string::npos ? before.size() : a_end + 1;
    b = b_end == std::string::npos ? after.size() : b_end + 1;
  }
  ASSERT_EQ(changed.size(), 1u) << after;
  EXPECT_NE(changed[0].find("\"gap\": 12"), std::string::npos) << changed[0];
  // The overlay sees what was applied.
  EXPECT_TRUE(app->overlay_state->incoming_pending);
  EXPECT_EQ(app->overlay_state->incoming_settings.layout.gap, 12);
}

TEST_F(OverlayApp, SoundVolumeAloneKeepsTheDeviceAnotherDeviceReopensAFailingOneIsANotice) {
  open_sound();
  ASSERT_TRUE(fs::exists(sound_file));
  fs::remove(sound_file);
  Settings next = app->settings;
  next.audio.volume = 0.3f;
  app->apply_settings(next);
  EXPECT_FALSE(fs::exists(sound_file));  // not opened again
  next.audio.device = "another";
  app->apply_settings(next);
  EXPECT_TRUE(fs::exists(sound_file));  // the disk driver made its file anew
  ::setenv("SDL_DISKAUDIOFILE", (folder / "missing/sound.raw").c_str(), 1);
  next.audio.latency_ms = 90;
  app->apply_settings(next);
  EXPECT_TRUE(notice().starts_with("No sound: ")) << notice();
  EXPECT_EQ(app->settings.audio.latency_ms, 90u);  // the settings stand
}

TEST_F(OverlayApp, AnUnknownKeyNameKeepsTheOldBindingsWhileTheOtherEditsApply) {
  const Settings old = app->settings;
  Settings next = old;
  next.buttons.keys["A"] = "No Such Key";
  next.layout.gap = 6;
  app->apply_settings(next);
  EXPECT_EQ(app->settings.buttons.keys, old.buttons.keys);
  EXPECT_EQ(app->settings.layout.gap, 6);
  EXPECT_NE(notice().find("No Such Key"), std::string::npos) << notice();
  EXPECT_TRUE(app->overlay_state->incoming_notice_warning);
  // The overlay is handed the bindings that were put back.
  EXPECT_EQ(app->overlay_state->incoming_settings.buttons.keys, old.buttons.keys);
}

TEST_F(OverlayApp, OpeningReleasesHeldKeysAndTheStylus) {
  const u32 a_key = SDL_SCANCODE_X;  // A's default key
  handle_key_event(app->input, static_cast<s32>(a_key), true, host_now_ns());
  pointer_to_stylus(app->input, 0, true, 100, 80, host_now_ns());
  ASSERT_TRUE(app->input.stylus.down);
  const u32 before = app->input_queue.written.load();
  app->open_overlay();
  EXPECT_TRUE(app->overlay_open);
  EXPECT_TRUE(app->overlay_state->open.load());
  EXPECT_FALSE(app->input.stylus.down);
  const u32 after = app->input_queue.written.load();
  ASSERT_GE(after - before, 2u);
  bool keys_up = false;
  bool stylus_up = false;
  for (u32 i = before; i != after; ++i) {
    const InputEvent& e = app->input_queue.slots[i % kInputQueueSlots];
    if (e.kind == 0 && e.keys == 0x03FF) keys_up = true;
    if (e.kind == 1 && e.down == 0) stylus_up = true;
  }
  EXPECT_TRUE(keys_up);
  EXPECT_TRUE(stylus_up);
}

TEST_F(OverlayApp, APerformanceCaptureAskedForInTheOverlayStartsWhenItCloses) {
  app->open_overlay();
  app->run_overlay_action({kCapturePerformance, ""});
  EXPECT_TRUE(app->perf_requested);
  EXPECT_EQ(notice(), "The performance capture starts when this window closes.");
  app->close_overlay();
  EXPECT_FALSE(app->perf_requested);
  // The game never started here: the capture itself says so.
  EXPECT_EQ(notice(), "Wait for the game to start before capturing performance.");
  app->run_overlay_action({kQuitGame, ""});
  EXPECT_TRUE(app->quit.load());
  EXPECT_FALSE(app->restart_requested);
}

TEST_F(OverlayApp, ClipsNeedATenthOfASecondAndTwoInOneSecondGetTwoNames) {
  app->mic = std::make_unique<MicCapture>(std::make_unique<SilentBackend>());
  app->mic->configure({.enabled = true});
  // Closed overlay: no recording.
  app->run_overlay_action({kRecordClip, "K"});
  EXPECT_EQ(notice(), "Turn on the microphone before recording a clip.");
  app->open_overlay();
  const std::vector<float> tone(1600, 0.25f);
  app->run_overlay_action({kRecordClip, "K"});
  EXPECT_EQ(notice(), "Recording for the key K: speak, then choose Stop (4 s at most).");
  app->mic->on_samples(tone.data(), 800);  // 0.05 s
  app->run_overlay_action({kStopClip, "K"});
  EXPECT_EQ(notice(), "Nothing was recorded: is the microphone connected and on (the Microphone page)?");
  EXPECT_TRUE(app->settings.microphone.clips.empty());

  std::vector<std::string> names;
  for (int i = 0; i < 2; ++i) {
    app->run_overlay_action({kRecordClip, "K"});
    app->mic->on_samples(tone.data(), tone.size());
    app->run_overlay_action({kStopClip, "K"});
    ASSERT_EQ(app->settings.microphone.clips.count("K"), 1u) << notice();
    names.push_back(app->settings.microphone.clips.at("K"));
    EXPECT_EQ(notice(), "Recorded 0.1 s as data/user/mic/" + names.back() + " and bound it to K.");
    EXPECT_TRUE(fs::exists(folder / "data/user/mic" / names.back()));
  }
  // Never the same file twice: within one second the second name has the host time too.
  EXPECT_NE(names[0], names[1]);
  EXPECT_TRUE(names[0].starts_with("clip_K_"));
  const std::string first_stem = names[0].substr(0, names[0].size() - 4);
  if (names[1].starts_with(first_stem)) EXPECT_EQ(names[1][first_stem.size()], '_') << names[1];
}

// A binding capture takes the next key or pad button from the event loop; F1 and keys
// without a name of their own leave it waiting, and a close right after the key still
// binds it.
TEST_F(OverlayApp, TheEventLoopDeliversACaptureAndKeepsItArmedForKeysWithoutAUniqueName) {
  app->open_overlay();
  auto arm = [&](u8 kind, s32 index) {
    std::lock_guard lock(app->overlay_state->mutex);
    app->overlay_state->capturing = true;
    app->overlay_state->capture_kind = kind;
    app->overlay_state->capture_index = index;
  };
  auto key = [](SDL_Scancode code) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.state = SDL_PRESSED;
    e.key.keysym.scancode = code;
    return e;
  };
  auto pad = [](SDL_GameControllerButton button) {
    SDL_Event e{};
    e.type = SDL_CONTROLLERBUTTONDOWN;
    e.cbutton.button = static_cast<u8>(button);
    e.cbutton.state = SDL_PRESSED;
    return e;
  };
  arm(1, 6);  // Start's keys
  app->overlay_state->show_notice("", false);
  for (const SDL_Event& e : {key(SDL_SCANCODE_F1), key(SDL_SCANCODE_RETURN2), pad(SDL_CONTROLLER_BUTTON_GUIDE)}) {
    app->handle_event(e);
    EXPECT_TRUE(app->overlay_open);  // F1 and Guide do not close it while a capture waits
    EXPECT_TRUE(app->overlay_state->capturing);
    EXPECT_FALSE(app->overlay_state->key_delivered);
  }
  EXPECT_EQ(notice(), "Choose a key with a unique name. F1 opens settings.");
  EXPECT_TRUE(app->overlay_state->incoming_notice_warning);
  app->handle_event(key(SDL_SCANCODE_K));
  EXPECT_EQ(app->overlay_state->delivered_key, "key:K");
  app->close_overlay();  // before the next frame
  EXPECT_EQ(app->settings.buttons.keys, (std::map<std::string, std::string>{{"Start", "K"}}));
  EXPECT_NE(read_text(folder / "settings.json").find("\"Start\": \"K\""), std::string::npos);

  // A pad button for a DS button's pad entry; Escape cancels, and with the capture over F1
  // closes the overlay again.
  app->open_overlay();
  arm(2, 0);
  app->handle_event(pad(SDL_CONTROLLER_BUTTON_LEFTSHOULDER));
  EXPECT_EQ(app->overlay_state->delivered_key, "pad:leftshoulder");
  app->close_overlay();
  EXPECT_EQ(app->settings.buttons.pad.at("A"), "leftshoulder");
  app->open_overlay();
  arm(3, 0);
  app->handle_event(key(SDL_SCANCODE_ESCAPE));
  EXPECT_EQ(app->overlay_state->delivered_key, "");
  EXPECT_FALSE(app->overlay_state->close_requested.load());  // Escape was the capture's
  app->handle_event(key(SDL_SCANCODE_F1));
  EXPECT_FALSE(app->overlay_open);
  EXPECT_EQ(app->settings.buttons.lid_key, "F4");
}

// The save dialog answered by a zenity of the test's own, first on PATH.
class SaveDialogApp : public OverlayApp {
 protected:
  void SetUp() override {
    OverlayApp::SetUp();
    stub = folder / "stub";
    fs::create_directories(stub);
    write_text_file(stub / "zenity",
                    "#!/bin/sh\n"
                    "d=$(dirname \"$0\")\n"
                    "cat \"$d/reply\"\n"
                    "cat \"$d/complaint\" >&2\n"
                    "exit $(cat \"$d/code\")\n");
    fs::permissions(stub / "zenity", fs::perms::owner_all);
    old_path = std::getenv("PATH");
    ::setenv("PATH", (stub.string() + ":" + old_path).c_str(), 1);
    app->save_path = folder / "data/user/save/marrowvale.sav";
    save = Bytes(kSaveFileSize, 0x5A);
    save[7] = 7;
    write_save_file(app->save_path, save);
    app->open_overlay();
  }
  void TearDown() override {
    ::setenv("PATH", old_path.c_str(), 1);
    OverlayApp::TearDown();
  }

  // The player asks for `kind`, the dialog answers with `code` and `reply`, the App
  // takes the answer at its next pass; the notice of that pass.
  std::string choose(u8 kind, int code, const std::string& reply, const std::string& complaint = "") {
    write_text_file(stub / "code", std::to_string(code));
    write_text_file(stub / "reply", reply.empty() ? "" : reply + "\n");
    write_text_file(stub / "complaint", complaint);
    app->overlay_state->show_notice("", false);
    app->run_overlay_action({kind, ""});
    for (int i = 0; i < 500 && app->dialogs && app->dialogs->dialog_open(); ++i) usleep(10'000);
    usleep(20'000);  // the answer is handed over just after the dialog's end
    app->use_save_dialog_result();
    return notice();
  }

  fs::path stub;
  std::string old_path;
  Bytes save;
};

TEST_F(SaveDialogApp, AnExportWritesTheSaveWhereTheDialogSaid) {
  const fs::path out = folder / "out" / "copy.sav";
  EXPECT_EQ(choose(kExportSave, 0, out.string()), "The save was exported to " + out.string() + ".");
  EXPECT_EQ(read_file(out, kSaveFileSize + 1), save);
  // A cancel does nothing; a dialog that fails says so.
  EXPECT_EQ(choose(kExportSave, 1, ""), "");
  EXPECT_EQ(choose(kImportSave, 5, "", "cannot open display"),
            "Save dialog failed. zenity ended with exit code 5: cannot open display");
  EXPECT_FALSE(app->quit.load());
}

TEST_F(SaveDialogApp, AnImportIsRefusedForTheCurrentSaveAndForWhatIsNoSave) {
  fs::create_symlink(app->save_path, folder / "link.sav");
  write_text_file(folder / "notes.sav", "not a save");
  EXPECT_EQ(choose(kImportSave, 0, (folder / "link.sav").string()), "Choose a different file from the current save.");
  EXPECT_EQ(choose(kExportSave, 0, (folder / "link.sav").string()), "Choose a different file from the current save.");
  const std::string refused = choose(kImportSave, 0, (folder / "notes.sav").string());
  EXPECT_TRUE(refused.starts_with("That save was not imported: ")) << refused;
  EXPECT_EQ(read_file(app->save_path, kSaveFileSize + 1), save);
  EXPECT_FALSE(app->restart_requested);
  EXPECT_FALSE(app->quit.load());
  // A valid save ends the run, which restarts the game on it.
  Bytes other(kSaveFileSize, 0x11);
  write_save_file(folder / "other.sav", other);
  EXPECT_EQ(choose(kImportSave, 0, (folder / "other.sav").string()), "The game restarts with the imported save.");
  EXPECT_EQ(app->import_file, folder / "other.sav");
  EXPECT_TRUE(app->restart_requested);
  EXPECT_TRUE(app->quit.load());
  EXPECT_EQ(read_file(app->save_path, kSaveFileSize + 1), save);  // not before the run has ended
}

TEST_F(SaveDialogApp, AFailingSaveIsNamedFirst) {
  const fs::path locked = folder / "locked";
  write_save_file(locked / "marrowvale.sav", save);
  fs::create_directories(locked / "marrowvale.sav.tmp");  // no write can replace the save
  app->save_path = locked / "marrowvale.sav";
  app->save_writer = std::make_unique<SaveWriter>(app->save_path, 1, 1000);
  app->save_writer->request(save);
  for (int i = 0; i < 500 && !app->save_writer->stats().failing; ++i) usleep(10'000);
  ASSERT_TRUE(app->save_writer->stats().failing);
  EXPECT_EQ(choose(kImportSave, 0, (folder / "notes.sav").string()),
            "Resolve the current save error before importing or exporting.");
  EXPECT_EQ(choose(kExportSave, 0, (folder / "out.sav").string()),
            "Resolve the current save error before importing or exporting.");
  EXPECT_FALSE(fs::exists(folder / "out.sav"));
  app->save_writer->stop();
}

// Without zenity on PATH the overlay asks for the path itself; its answer is used as a
// dialog's would be.
TEST_F(SaveDialogApp, WithoutZenityThePathIsTypedInTheOverlay) {
  ::setenv("PATH", (folder / "nothing here").c_str(), 1);
  app->run_overlay_action({kExportSave, ""});
  ASSERT_TRUE(app->dialogs && app->dialogs->dialog_open());
  {
    std::lock_guard lock(app->overlay_state->mutex);
    ASSERT_TRUE(app->overlay_state->path_request.has_value());
    EXPECT_EQ(app->overlay_state->path_request->kind, DialogKind::save_file);
    const fs::path out = folder / "typed.sav";
    end_typed_path(*app->overlay_state, {.path = out.string()});
  }
  hand_over_path_answer(*app->overlay_state);
  app->use_save_dialog_result();
  EXPECT_EQ(notice(), "The save was exported to " + (folder / "typed.sav").string() + ".");
  EXPECT_EQ(read_file(folder / "typed.sav", kSaveFileSize + 1), save);
  EXPECT_FALSE(app->dialogs->dialog_open());
}

}  // namespace
}  // namespace mvale
