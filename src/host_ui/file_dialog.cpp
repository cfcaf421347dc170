#include "host_ui/file_dialog.h"

#include <exception>
#include <format>
#include <system_error>
#include <utility>

#include "host/captured_process.h"

namespace mvale {
namespace {

// The last line of `text` that holds more than blanks, without its line end.
std::string_view last_line(std::string_view text) {
  const std::size_t end = text.find_last_not_of(" \t\r\n");
  if (end == std::string_view::npos) return {};
  text = text.substr(0, end + 1);
  const std::size_t start = text.find_last_of('\n');
  return start == std::string_view::npos ? text : text.substr(start + 1);
}

}  // namespace

ZenityDialogs::ZenityDialogs(std::filesystem::path zenity) : zenity_(std::move(zenity)) {}

ZenityDialogs::~ZenityDialogs() {
  std::thread worker;
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
    if (process_) process_->kill();
    worker = std::move(worker_);
  }
  if (!worker.joinable()) return;
  // A destructor run from a `done` (the owner went away in its own callback).
  if (worker.get_id() == std::this_thread::get_id()) {
    worker.detach();
  } else {
    worker.join();
  }
}

bool ZenityDialogs::show(const DialogRequest& request, DialogDone done) {
  std::thread previous;
  {
    const std::lock_guard lock(mutex_);
    if (stopping_ || open_.load()) return false;
    open_.store(true);
    previous = std::move(worker_);
  }
  // The last dialog's thread has handed its result over; it may still be in its
  // `done`, which may be this very call.
  if (previous.joinable()) {
    if (previous.get_id() == std::this_thread::get_id()) {
      previous.detach();
    } else {
      previous.join();
    }
  }
  std::vector<std::string> arguments = zenity_arguments(request);
  std::string failure;
  {
    const std::lock_guard lock(mutex_);
    try {
      // A copy: a thread that does not start has taken its arguments all the same.
      worker_ = std::thread(&ZenityDialogs::run, this, std::move(arguments), done);
    } catch (const std::system_error& e) {
      open_.store(false);
      failure = std::format("the dialog's thread did not start ({})", e.what());
    }
  }
  if (!failure.empty()) done(DialogResult{{}, failure});
  return true;
}

void ZenityDialogs::run(const std::vector<std::string>& arguments, const DialogDone& done) noexcept {
  DialogResult result;
  bool stopped = false;
  try {
    host::CapturedProcess process;
    std::string error;
    bool started = false;
    {
      // Started under the lock: the destructor's kill comes either before (and
      // nothing starts) or after (and ends it).
      const std::lock_guard lock(mutex_);
      if (!stopping_) {
        process_ = &process;
        started = process.start(zenity_, arguments, error);
      }
    }
    if (started) {
      std::string out, err;
      const int code = process.finish(out, err);
      result = zenity_result(code, out, err);
    } else {
      result.error = error;
    }
  } catch (const std::exception& e) {
    result = DialogResult{{}, e.what()};
  }
  {
    const std::lock_guard lock(mutex_);
    process_ = nullptr;
    stopped = stopping_;
    open_.store(false);
  }
  if (stopped) return;
  try {
    done(std::move(result));
  } catch (const std::exception&) {  // NOLINT(bugprone-empty-catch): `done` must not throw; a thread cannot
  }
}

bool RecordingDialogs::show(const DialogRequest& request, DialogDone done) {
  const std::lock_guard lock(mutex_);
  if (pending_) return false;
  requests_.push_back(request);
  pending_ = std::move(done);
  return true;
}

bool RecordingDialogs::dialog_open() const {
  const std::lock_guard lock(mutex_);
  return static_cast<bool>(pending_);
}

bool RecordingDialogs::answer(DialogResult result) {
  DialogDone done;
  {
    const std::lock_guard lock(mutex_);
    done = std::exchange(pending_, nullptr);
  }
  if (!done) return false;
  done(std::move(result));
  return true;
}

std::vector<DialogRequest> RecordingDialogs::requests() const {
  const std::lock_guard lock(mutex_);
  return requests_;
}

std::unique_ptr<FileDialogs> make_file_dialogs() {
  std::filesystem::path zenity = host::find_on_path("zenity");
  if (zenity.empty()) return nullptr;
  return std::make_unique<ZenityDialogs>(std::move(zenity));
}

std::vector<std::string> zenity_arguments(const DialogRequest& request) {
  std::vector<std::string> arguments = {"--file-selection"};
  if (request.kind == DialogKind::save_file) {
    arguments.emplace_back("--save");
    arguments.emplace_back("--confirm-overwrite");
  }
  if (request.kind == DialogKind::open_folder) arguments.emplace_back("--directory");
  // A folder named with its trailing slash opens inside it, not selected in its parent.
  std::string start = request.start_folder;
  if (!start.empty() && start.back() != '/') start += '/';
  if (request.kind == DialogKind::save_file && !request.default_name.empty()) start += request.default_name;
  if (!start.empty()) arguments.push_back("--filename=" + start);
  if (!request.filter_name.empty() && !request.filter_pattern.empty())
    arguments.push_back(std::format("--file-filter={} | *.{}", request.filter_name, request.filter_pattern));
  return arguments;
}

DialogResult zenity_result(int exit_code, std::string_view out, std::string_view err) {
  if (exit_code == 1) return {};
  if (exit_code != 0) {
    const std::string_view why = last_line(err);
    return {{},
            why.empty() ? std::format("zenity ended with exit code {}", exit_code)
                        : std::format("zenity ended with exit code {}: {}", exit_code, why)};
  }
  // One path and its line end; a path may itself end in blanks.
  if (out.ends_with('\n')) out.remove_suffix(1);
  return {std::string(out), {}};
}

std::string typed_path_refusal(std::string_view typed) {
  if (typed.empty() || typed.front() == '/') return {};
  return "Type the whole path, beginning with /.";
}

}  // namespace mvale
