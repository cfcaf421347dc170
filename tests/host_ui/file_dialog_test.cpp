// The file dialogs: zenity's command line and answers, its thread, the typed path
// field's rule and the test double. zenity itself is a stub script.
#include "host_ui/file_dialog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../common/test_support.h"

namespace fs = std::filesystem;

namespace mvale {
namespace {

using Strings = std::vector<std::string>;

// A file that cannot be opened gives an empty string, so a missing file shows up as a mismatch in
// the caller's comparison.
std::string slurp(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Arguments are compared as a list, order included. Each is one element, so blanks in paths and
// filter names need no quoting.
TEST(ZenityArguments, EachKindWithItsFilterStartFolderAndName) {
  const DialogRequest rom{DialogKind::open_file, "A DS ROM (.nds)", "nds", "", ""};
  // The start folder has no final slash here, and the expected argument has one: it makes zenity
  // open inside the folder instead of preselecting it in its parent. The next request already ends
  // in a slash, which must not be doubled.
  const DialogRequest rom_in{DialogKind::open_file, "A DS ROM (.nds)", "nds", "/home/p/My Games", ""};
  const DialogRequest folder{DialogKind::open_folder, "", "", "/home/p/.local/share/", ""};
  const DialogRequest any_folder{DialogKind::open_folder, "", "", "", ""};
  // For a save, folder and name join into one --filename; without a folder the name stands alone.
  const DialogRequest save{DialogKind::save_file, "A DS save (raw, 256 KiB)", "sav", "/srv/saves", "marrowvale.sav"};
  const DialogRequest save_anywhere{DialogKind::save_file, "", "", "", "marrowvale.sav"};
  struct Case {
    DialogRequest request;
    Strings expected;
  } cases[] = {
      {rom, {"--file-selection", "--file-filter=A DS ROM (.nds) | *.nds"}},
      {rom_in, {"--file-selection", "--filename=/home/p/My Games/", "--file-filter=A DS ROM (.nds) | *.nds"}},
      {folder, {"--file-selection", "--directory", "--filename=/home/p/.local/share/"}},
      {any_folder, {"--file-selection", "--directory"}},
      {save,
       {"--file-selection", "--save", "--confirm-overwrite", "--filename=/srv/saves/marrowvale.sav",
        "--file-filter=A DS save (raw, 256 KiB) | *.sav"}},
      {save_anywhere, {"--file-selection", "--save", "--confirm-overwrite", "--filename=marrowvale.sav"}},
  };
  for (const Case& c : cases) EXPECT_EQ(zenity_arguments(c.request), c.expected) << c.request.start_folder;
}

TEST(ZenityResult, ThePathACancelOrAFailure) {
  // The first three fields are what zenity left behind, the last two what must be made of it. Exit
  // code 0 gives the path less its final newline, with other blanks kept. Code 1 is a cancel,
  // without an error even if there were warnings. Other codes are errors that quote the last
  // non-empty line of stderr, and 128 + 9 drops the partial path that was printed.
  struct Case {
    int code;
    std::string out, err;
    std::string path, error;
  } cases[] = {
      {0, "/home/p/My Games/x.nds\n", "Gtk-WARNING **: no theme\n", "/home/p/My Games/x.nds", ""},
      {0, "/home/p/ends in blank \n", "", "/home/p/ends in blank ", ""},
      {0, "/home/p/\xe9t\xe9.nds\n", "", "/home/p/\xe9t\xe9.nds", ""},  // bytes, not UTF-8
      {0, "", "", "", ""},
      {1, "", "", "", ""},
      {1, "", "Gtk-WARNING **: no theme\n", "", ""},
      {5, "", "", "", "zenity ended with exit code 5"},
      {255, "", "Gtk-WARNING **: x\ncannot open display: :9\n\n", "",
       "zenity ended with exit code 255: cannot open display: :9"},
      {128 + 9, "/half", "", "", "zenity ended with exit code 137"},
  };
  for (const Case& c : cases) {
    const DialogResult result = zenity_result(c.code, c.out, c.err);
    EXPECT_EQ(result.path, c.path) << c.code << " " << c.out;
    EXPECT_EQ(result.error, c.error) << c.code << " " << c.err;
  }
}

TEST(TypedPath, OnlyAWholePathIsTaken) {
  // Nothing is trimmed or expanded: a leading blank or a ~ makes the path as unacceptable as a
  // relative one.
  struct Case {
    std::string typed;
    bool refused;
  } cases[] = {
      {"/home/p/Games/x.nds", false}, {"/", false},      {"", false},  // empty: nothing chosen
      {"Games/x.nds", true},          {"~/x.nds", true}, {" /x.nds", true}, {"./x.nds", true},
  };
  for (const Case& c : cases) {
    const std::string refusal = typed_path_refusal(c.typed);
    EXPECT_EQ(!refusal.empty(), c.refused) << "[" << c.typed << "] " << refusal;
  }
  EXPECT_EQ(typed_path_refusal("x.nds"), "Type the whole path, beginning with /.");
}

// One dialog's results as they arrive, from whatever thread.
class Results {
 public:
  DialogDone collector() {
    // The callback keeps a pointer to this object, so a Results has to live until no dialog can
    // call it any more.
    return [this](DialogResult r) {
      const std::lock_guard lock(mutex_);
      results_.push_back(std::move(r));
      arrived_.notify_all();
    };
  }
  // Waits up to `patience` for `count` results (a short one where none may come).
  std::vector<DialogResult> wait_for(std::size_t count, std::chrono::milliseconds patience = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    // The condition is also tested before sleeping, so results that came earlier are not missed. A
    // timeout is no error here: the caller gets what has arrived and checks the count.
    arrived_.wait_for(lock, patience, [&] { return results_.size() >= count; });
    return results_;
  }

 private:
  // Guards results_, which dialog threads fill while the test reads it.
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<DialogResult> results_;
};

// A stub zenity: writes its arguments to args, warns on stderr, then acts as the
// file `mode` says: print PATH, cancel, fail, or hang until killed.
fs::path stub_zenity(const fs::path& dir) {
  const fs::path stub = dir / "zenity";
  // The temporary stream closes at the end of this statement, so the script is complete before
  // anything runs it. The script writes args before it reads mode, so once the file up exists,
  // args is finished too.
  std::ofstream(stub) << "#!/bin/sh\n"
                         "here=$(dirname \"$0\")\n"
                         "printf '%s\\n' \"$@\" > \"$here/args\"\n"
                         "echo 'Gtk-WARNING **: cannot find a theme' >&2\n"
                         "case $(cat \"$here/mode\") in\n"
                         "  path) printf '%s\\n' '/home/p/My Games/x.nds'; exit 0 ;;\n"
                         "  cancel) exit 1 ;;\n"
                         "  fail) echo 'cannot open display: :9' >&2; exit 255 ;;\n"
                         "  hang) touch \"$here/up\"; sleep 1000 & wait ;;\n"
                         "esac\n";
  // A newly written file is not executable, and the dialogs start this one as a program.
  fs::permissions(stub, fs::perms::owner_all);
  return stub;
}

bool wait_for_file(const fs::path& path) {
  // Polls every 10 ms for at most about 10 seconds; the return value tells whether the file came.
  for (int i = 0; i < 1000 && !fs::exists(path); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return fs::exists(path);
}

TEST(ZenityDialogs, EachAnswerReachesItsResultOnce) {
  const fs::path dir = testing_support::fresh_folder();
  const fs::path zenity = stub_zenity(dir);
  struct Case {
    const char* mode;
    DialogResult expected;
  } cases[] = {
      {"path", {"/home/p/My Games/x.nds", ""}},
      {"cancel", {"", ""}},
      {"fail", {"", "zenity ended with exit code 255: cannot open display: :9"}},
  };
  ZenityDialogs dialogs(zenity);
  for (const Case& c : cases) {
    // The stub reads mode when it runs, so it has to be written before show.
    std::ofstream(dir / "mode") << c.mode << "\n";
    Results results;
    // Each request follows the last one's answer on the same dialogs.
    for (int i = 0; i < 100 && dialogs.dialog_open(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(dialogs.show({DialogKind::open_file, "A DS ROM (.nds)", "nds", "/home/p", ""}, results.collector()));
    const std::vector<DialogResult> got = results.wait_for(1);
    // Stops here on a timeout, since got[0] would not exist.
    ASSERT_EQ(got.size(), 1u) << c.mode;
    EXPECT_EQ(got[0].path, c.expected.path) << c.mode;
    EXPECT_EQ(got[0].error, c.expected.error) << c.mode;
    // Asking for two results makes the wait last its full 100 ms, time for a wrongly repeated
    // callback to arrive.
    EXPECT_EQ(results.wait_for(2, std::chrono::milliseconds(100)).size(), 1u) << c.mode << ": a second result";
  }
  // Each run overwrites args and all cases send the same request, so the last run speaks for all.
  EXPECT_EQ(slurp(dir / "args"), "--file-selection\n--filename=/home/p/\n--file-filter=A DS ROM (.nds) | *.nds\n");
}

TEST(ZenityDialogs, ASecondRequestWhileOneIsOpenDoesNothing) {
  const fs::path dir = testing_support::fresh_folder();
  std::ofstream(dir / "mode") << "hang\n";
  // Declared outside the block so that both outlive the dialogs, whose thread may use the
  // callbacks until it is joined.
  Results first, second;
  {
    ZenityDialogs dialogs(stub_zenity(dir));
    ASSERT_TRUE(dialogs.show({DialogKind::open_folder, "", "", "", ""}, first.collector()));
    EXPECT_TRUE(dialogs.dialog_open());
    // Waits until the stub is running and has written its arguments; otherwise the check of args
    // below could read too early.
    ASSERT_TRUE(wait_for_file(dir / "up"));
    EXPECT_FALSE(dialogs.show({DialogKind::save_file, "", "", "", "x.sav"}, second.collector()));
    // Still the first request's arguments: the refused one started no process.
    EXPECT_EQ(slurp(dir / "args"), "--file-selection\n--directory\n");
    // The end of the dialogs ends the hanging dialog and waits for its thread.
  }
  EXPECT_TRUE(first.wait_for(1, std::chrono::milliseconds(100)).empty()) << "a dialog ended at the close has no result";
  EXPECT_TRUE(second.wait_for(1, std::chrono::milliseconds(100)).empty());
}

TEST(ZenityDialogs, AResultCanAskForTheNextDialog) {
  const fs::path dir = testing_support::fresh_folder();
  std::ofstream(dir / "mode") << "cancel\n";
  ZenityDialogs dialogs(stub_zenity(dir));
  Results second;
  // Set from the callback and read by the test, possibly on different threads.
  std::atomic<bool> asked{false};
  ASSERT_TRUE(dialogs.show({DialogKind::open_file, "", "", "", ""}, [&](DialogResult) {
    // Passes only if the dialogs already count the first one as finished when they call its
    // callback; otherwise this show would be refused.
    asked = dialogs.show({DialogKind::open_folder, "", "", "", ""}, second.collector());
  }));
  EXPECT_EQ(second.wait_for(1).size(), 1u);
  // The second dialog may answer before show has returned in the first callback, so its result
  // does not yet mean that asked is set.
  for (int i = 0; i < 1000 && !asked; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(asked);
}

TEST(FileDialogs, NoZenityOnPathNoDialogs) {
  const fs::path dir = testing_support::fresh_folder();
  // Copied into a string because setenv may invalidate the pointer from getenv, and tested first
  // because PATH may be unset.
  const std::string old = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", dir.c_str(), 1);
  // PATH now holds only an empty folder, so a zenity installed on the machine cannot be found.
  EXPECT_EQ(make_file_dialogs(), nullptr);
  stub_zenity(dir);
  // The same PATH now has a stub in it: the search is made on each call, and the earlier miss is
  // not remembered.
  EXPECT_NE(make_file_dialogs(), nullptr);
  ::setenv("PATH", old.c_str(), 1);
}

TEST(RecordingDialogs, KeepsRequestsAndAnswersTheOpenOne) {
  RecordingDialogs dialogs;
  Results results;
  // With no dialog open there is nobody to answer, and the call says so.
  EXPECT_FALSE(dialogs.answer({"/nowhere", ""}));
  ASSERT_TRUE(dialogs.show({DialogKind::open_file, "A DS ROM (.nds)", "nds", "/home/p", ""}, results.collector()));
  EXPECT_TRUE(dialogs.dialog_open());
  EXPECT_FALSE(dialogs.show({DialogKind::open_folder, "", "", "", ""}, results.collector()));
  // The refused request is not recorded either.
  ASSERT_EQ(dialogs.requests().size(), 1u);
  EXPECT_EQ(dialogs.requests()[0].start_folder, "/home/p");
  EXPECT_TRUE(dialogs.answer({"/home/p/x.nds", ""}));
  EXPECT_FALSE(dialogs.dialog_open());
  EXPECT_FALSE(dialogs.answer({"/again", ""}));
  const std::vector<DialogResult> got = results.wait_for(1);
  // All callbacks share one collector, so a single result also shows that the answer with /again
  // reached nobody.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].path, "/home/p/x.nds");
}

}  // namespace
}  // namespace mvale
