#pragma once
// File and folder dialogs of both programs. The system's dialog is zenity's, run
// on a thread of its own (zenity blocks until the player answers); where zenity is
// missing, the caller shows a typed path field instead (typed_path_refusal).
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/types.h"

namespace mvale {

namespace host {
class CapturedProcess;
}

enum class DialogKind : u8 { open_file, save_file, open_folder };

struct DialogRequest {
  DialogKind kind = DialogKind::open_file;
  std::string filter_name;     // "A DS ROM (.nds)"; empty: no filter
  std::string filter_pattern;  // the extension it shows, without the dot ("nds")
  std::string start_folder;    // where the dialog opens; empty: wherever it likes
  std::string default_name;    // the name a save dialog offers
};

// What a dialog gave: the chosen path as the system's bytes, empty for a cancel;
// `error` a sentence (and no path) when the dialog failed.
struct DialogResult {
  std::string path;
  std::string error;
};

using DialogDone = std::function<void(DialogResult)>;

class FileDialogs {
 public:
  virtual ~FileDialogs() = default;
  // Opens a dialog unless one is open, in which case nothing happens and the answer
  // is false. `done` gets the one result, on any thread; it must not throw.
  virtual bool show(const DialogRequest& request, DialogDone done) = 0;
  virtual bool dialog_open() const = 0;
};

// zenity's dialogs. The destructor ends a dialog still open and waits for its thread;
// the `done` of a dialog ended that way is not called.
class ZenityDialogs final : public FileDialogs {
 public:
  explicit ZenityDialogs(std::filesystem::path zenity);
  ZenityDialogs(const ZenityDialogs&) = delete;
  ZenityDialogs& operator=(const ZenityDialogs&) = delete;
  ~ZenityDialogs() override;

  bool show(const DialogRequest& request, DialogDone done) override;
  bool dialog_open() const override { return open_.load(); }

 private:
  void run(const std::vector<std::string>& arguments, const DialogDone& done) noexcept;

  const std::filesystem::path zenity_;
  std::atomic<bool> open_{false};
  std::mutex mutex_;  // everything below
  bool stopping_ = false;
  host::CapturedProcess* process_ = nullptr;  // the open dialog's
  std::thread worker_;
};

// A stand-in for tests: keeps each request, and answers the open one when told.
class RecordingDialogs final : public FileDialogs {
 public:
  bool show(const DialogRequest& request, DialogDone done) override;
  bool dialog_open() const override;
  // Completes the open dialog with `result` on the calling thread; false when none is open.
  bool answer(DialogResult result);
  std::vector<DialogRequest> requests() const;

 private:
  mutable std::mutex mutex_;
  std::vector<DialogRequest> requests_;
  DialogDone pending_;
};

// zenity's dialogs when zenity is on PATH; null when it is not.
std::unique_ptr<FileDialogs> make_file_dialogs();

// zenity's command line for a request (without the program).
std::vector<std::string> zenity_arguments(const DialogRequest& request);

// What zenity's end means: exit 0 the path it printed (one line), 1 a cancel,
// anything else a failure named by the code and the last line it wrote to
// standard error.
DialogResult zenity_result(int exit_code, std::string_view out, std::string_view err);

// Why a path typed in place of a dialog cannot be taken, or empty when it can:
// only a whole path names the same place whatever the program's working folder.
// An empty text is a cancel and is not refused.
std::string typed_path_refusal(std::string_view typed);

}  // namespace mvale
