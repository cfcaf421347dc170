/*
 * Installs the game from a ROM: checks the inputs, unpacks and translates the ROM, compiles the
 * result into a loadable module and moves the finished folder into place. InstallJob::start resets
 * the job and runs run_install on a worker thread; that calls run_steps and turns an exception
 * into a failed step and a message. Observers follow the job through atomics, and mutex_ guards
 * message_. The work is done in a folder beside the destination, so a failure before the final
 * rename leaves no partial game there. Cancellation is polled and travels as an ordinary failure.
 */
#include "setup/install.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <format>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "common/failure.h"
#include "common/file.h"
#include "common/json_reader.h"
#include "common/json_writer.h"
#include "common/progress.h"
#include "common/sha256.h"
#include "host/child_process.h"
#include "host/dynamic_library.h"
#include "host/error_text.h"
#include "host/file.h"
#include "host/process.h"
#include "install/extract.h"
#include "install/install_paths.h"
#include "install/rom_verify.h"
#include "install/supported_release.h"
#include "recompiler/recompile.h"
#include "setup/module.h"
#include "setup/module_check.h"
#include "setup/module_recipe.h"

namespace fs = std::filesystem;

namespace mvale::setup {
namespace {

// 900 * 1048576 = 943718400 bytes. The message in run_steps spells out the 900 and has to follow a
// change here.
constexpr u64 kSpaceNeeded = u64{900} * 1048576;
constexpr u64 kLogReadLimit = 0x100000;
constexpr u64 kModuleSizeLimit = u64{1} << 30;
constexpr std::size_t kErrorLineLimit = 320;
constexpr const char kGameTitle[] = "Marrowvale: Good Fellows (USA)";
// The work folder beside the destination: this prefix, the process id and a tick count.
constexpr const char kWorkFolderPrefix[] = ".harbor-setup-";

// Cancelling is a failure like the others: the exception unwinds run_steps, WorkFolder removes the
// work folder, and run_install marks the current step as failed with this text.
void cancel_check(const InstallJob& job) {
  if (job.cancel.load()) fail("Installation cancelled.");
}

// Owns the work folder until the final move; removes it on every other way out.
class WorkFolder {
 public:
  explicit WorkFolder(fs::path path) : path_(std::move(path)) {}
  // Not copyable: the destructor of a copy would remove the folder while the other object still
  // works in it.
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;
  ~WorkFolder() {
    if (path_.empty()) return;
    // The form with an error code, because an exception that leaves a destructor ends the process.
    // What cannot be removed stays behind for remove_stale_work_folders in a later run.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  // An empty path disarms the destructor. To be called once the folder has become the installed
  // game.
  void release() { path_.clear(); }

 private:
  fs::path path_;
};

// Each name the install would create under the nearest folder that exists, against
// that file system's limit, so that a name too long fails before the work, not at
// the final move.
void check_name_lengths(const fs::path& destination) {
  fs::path existing = destination;
  std::error_code error;
  while (existing.has_relative_path() && !fs::is_directory(existing, error)) existing = existing.parent_path();
  // Only the names below the nearest existing folder are measured, in bytes: for /games/a/b with
  // /games present these are "a" and "b". A limit of 0 gives nothing to measure against, and the
  // check is skipped.
  const std::size_t limit = host::longest_name(existing);
  if (limit == 0) return;
  for (const fs::path& name : destination.lexically_relative(existing)) {
    if (name.native().size() > limit)
      fail("The name {} is longer than this drive allows ({} bytes). Choose a shorter name.", display_path(name),
           limit);
  }
}

// Mode 0755: full rights for the owner, reading and running for everyone else.
constexpr fs::perms kRunnable = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec;

bool exists_here(const fs::path& path) {
  std::error_code error;
  // Asks about the name itself, not what a link points to, so a dangling link also counts as
  // existing.
  const fs::file_status status = fs::symlink_status(path, error);
  return fs::exists(status);
}

// True when `inner` is `outer` or lies inside it, after resolving links and dots.
bool inside(const fs::path& inner, const fs::path& outer) {
  std::error_code e1, e2;
  // The weak form accepts a path whose last parts do not exist yet, as is normal for a
  // destination.
  const fs::path a = fs::weakly_canonical(inner, e1);
  const fs::path b = fs::weakly_canonical(outer, e2);
  if (e1 || e2) return false;
  auto ai = a.begin();
  // Compared element by element, not as text: /games/setup2 is not inside /games/setup, since
  // "setup2" and "setup" differ, while /games/setup/x is.
  for (auto bi = b.begin(); bi != b.end(); ++bi, ++ai) {
    if (bi->empty()) continue;  // the trailing element of a path that ends in a separator
    if (ai == a.end() || *ai != *bi) return false;
  }
  return true;
}

// The process id in a work folder's name; 0 when the name is no work folder's.
int work_folder_owner(std::string_view name) {
  if (!name.starts_with(kWorkFolderPrefix)) return 0;
  name.remove_prefix(std::strlen(kWorkFolderPrefix));
  // What is left must be two runs of digits joined by a dash, as run_steps builds it. "4242-77"
  // has its dash at 4 and gives 4242; "-77", "4242-" and "42x-7" give 0.
  const std::size_t dash = name.find('-');
  if (dash == 0 || dash == std::string_view::npos || dash + 1 == name.size()) return 0;
  const auto digits = [](std::string_view text) {
    return text.find_first_not_of("0123456789") == std::string_view::npos;
  };
  // At most nine digits for the process id keep std::stoi within the range of int; a longer number
  // could overflow and throw.
  if (!digits(name.substr(0, dash)) || !digits(name.substr(dash + 1)) || dash > 9) return 0;
  return std::stoi(std::string(name.substr(0, dash)));
}

// The environment for the compiler and linker children: the one of this process without
// kSteeringVariables, so that those settings of the user's shell do not reach the build.
std::vector<std::string> steering_free_environment() {
  return host::environment_without(std::vector<std::string>(kSteeringVariables.begin(), kSteeringVariables.end()));
}

// Nanoseconds of the steady clock. Only the difference of two values means something; it does not
// follow changes of the wall clock.
s64 steady_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The start time first, so that an observer that sees the step running also sees when it started.
void start_step(InstallJob& job, int step) {
  job.step_started_ns[static_cast<std::size_t>(step)].store(steady_ns());
  job.steps[static_cast<std::size_t>(step)].store(kStepRunning);
}

void advance(InstallJob& job, int& step, int next) {
  job.steps[static_cast<std::size_t>(step)].store(kStepDone);
  // Only the step with index 4, the compilation, reports a fraction, so it starts from 0.0. For
  // the other steps -1.0 says that there is no measure of progress.
  job.progress.store(next == 4 ? 0.0 : -1.0);
  start_step(job, next);
  // Moved last; step lives in run_install, whose handler uses it to mark the step that failed.
  step = next;
}

// The one compiler or linker child of a slot.
struct Slot {
  host::ChildProcess child;
  fs::path log;
};

void start_child(Slot& slot, const fs::path& program, const std::vector<std::string>& arguments,
                 const std::vector<std::string>& environment, const fs::path& folder, const fs::path& log) {
  // Kept in the slot because finished_well quotes the log when the child fails.
  slot.log = log;
  std::string error;
  if (!slot.child.start(program, arguments, environment, folder, log, error)) {
    // The start of the error text separates a folder that cannot be written to from a program that
    // cannot be run, as the user needs different advice for the two.
    if (error.starts_with("cannot create"))
      fail("Setup cannot write its working files in {}: {}.", display_path(folder), error);
    fail("The system could not start {} ({}).", program.filename().string(), error);
  }
}

// True once the slot's child has ended well; a child that failed ends the compile.
bool finished_well(Slot& slot) {
  int code = 0;
  // Does not wait: false means that the child is still running, and code counts only after true.
  // Callers therefore poll in a loop with a short sleep, which leaves them room to look at the
  // cancel flag.
  if (!slot.child.poll(code)) return false;
  if (code != 0) fail("The compiler stopped (code {}). {}", code, first_error_line(slot.log));
  return true;
}

// The compiler's resource folder, which the recipe's freestanding headers name.
std::string resource_dir(const ModuleRecipe& recipe, const std::vector<std::string>& environment,
                         const fs::path& folder, const std::atomic<bool>& cancel) {
  Slot slot;
  // The child's output goes to the log file, which is read back below once the child has ended.
  start_child(slot, recipe.compiler, {"-print-resource-dir"}, environment, folder, folder / "resource-dir.log");
  while (!finished_well(slot)) {
    if (cancel.load()) fail("Installation cancelled.");
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const Bytes text = read_file(slot.log, kLogReadLimit);
  std::string dir(text.begin(), text.end());
  while (!dir.empty() && (dir.back() == '\n' || dir.back() == '\r')) dir.pop_back();
  // Nothing, or more than one line, is not a folder name. It has to be caught here, since the text
  // goes straight into the compile flags.
  if (dir.empty() || dir.find('\n') != std::string::npos) fail("The compiler did not name its resource folder.");
  return dir;
}

// Runs the entry of the freshly built module and checks what it hands back,
// never keeping it loaded.
void check_built_module(const fs::path& module_path) {
  // dlopen maps whatever it is given: the module check first, so that a module
  // needing more than the program exports is refused in words.
  const std::vector<std::string> problems = check_module_file(module_path, module_recipe().exports);
  if (!problems.empty()) {
    std::string text;
    for (const std::string& p : problems) text += (text.empty() ? "" : "; ") + p;
    fail("The compiled game does not load ({}).", text);
  }
  std::string error;
  // An absolute path, because dlopen searches the library folders for a name without a slash
  // instead of opening the file meant.
  void* library = host::open_library(fs::absolute(module_path), error);
  if (!library) fail("The compiled game does not load ({}).", error);
  bool complete = false;
  if (auto entry = reinterpret_cast<ModuleEntry>(host::find_symbol(library, kModuleEntryName, error))) {
    // Starts out empty, so an entry that fills in nothing fails the test below. The tables pointer
    // is tested before it is followed.
    Module module{0, 0, nullptr};
    entry(&module);
    complete = module.tables && module.abi == kModuleAbi && module.shape == kModuleShape &&
               module.tables->arm9.count != 0 && module.tables->arm7.count != 0;
  }
  // Closed before the verdict is thrown, so that a refused module does not stay loaded. The tables
  // belong to the library and must not be used after this, which is why only a bool is kept.
  host::close_library(library);
  if (!complete) fail("The compiled game is incomplete.");
}

void run_steps(InstallJob& job, const fs::path& rom, int& step) {
  const fs::path& setup_files = job.setup_files;
  const fs::path& destination = job.destination;
  const ModuleRecipe& recipe = module_recipe();

  // Step 1: check everything; write nothing but the destination's missing parents.
  for (const char* name : {kProgramName, kExportListName, "src", "knowledge"}) {
    if (!fs::exists(setup_files / name)) fail("Setup's own files are missing. Open HarborSetup to install the game.");
  }
  for (const std::string& tool : {recipe.compiler, recipe.linker}) {
    if (!fs::exists(tool))
      fail("Setup needs {} to build the game. Install clang 19 and lld 19 and run HarborSetup again.", tool);
  }
  if (destination.empty() || !destination.has_parent_path() || !destination.has_filename())
    fail("Choose a folder to install the game in.");
  check_name_lengths(destination);
  // An early answer for the user. It cannot rule out that something appears later; the rename at
  // the end covers that.
  if (exists_here(destination))
    fail("{} already exists. Choose another place: Setup leaves existing files alone.", display_path(destination));
  if (inside(destination, setup_files))
    fail("{} lies inside Setup's own files. Choose another place to install.", display_path(destination));
  const fs::path parent = destination.parent_path();
  {
    std::error_code error;
    fs::create_directories(parent, error);
    if (error || !fs::is_directory(parent))
      fail("Setup cannot create {}. Choose another place to install.", display_path(parent));
  }
  host::Volume volume;
  // When the volume cannot be queried, the space check is passed over and the install goes on.
  if (host::volume_of(parent, volume) && volume.available_bytes < kSpaceNeeded)
    fail("Choose a drive with at least 900 MB free.");
  {
    std::error_code error;
    const fs::file_status status = fs::status(rom, error);
    // fs::status follows links and would report a link to a ROM as a regular file, so the link
    // itself is asked about separately.
    if (error || !fs::is_regular_file(status) || fs::is_symlink(fs::symlink_status(rom, error)))
      fail("Choose your Marrowvale: Good Fellows ROM (.nds).");
  }
  try {
    (void)find_supported_rom(InstallPaths{{}, rom, {}, {}}, job.release);
  } catch (const Failure& failure) {
    // Puts a sentence the user can act on in front of the reason given by the ROM check.
    fail("This file is not a copy of {} that Setup can use.\n{}", kGameTitle, failure.what());
  }
  // Read before the long steps, but compared only after the translation. An empty result is not
  // refused here; it makes the comparison fail.
  const std::string expected = read_summary_sha256(setup_files / "knowledge" / "recompile_summary.json");
  cancel_check(job);
  advance(job, step, 1);

  // Step 2: the work folder beside the destination, with the ROM and Setup's tables.
  remove_stale_work_folders(parent);
  const auto ticks =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count();
  // Beside the destination, hence normally on the same file system, as the final rename needs. The
  // name must keep the shape that work_folder_owner reads, or leftovers would no longer be
  // recognised.
  const fs::path work_path = parent / std::format("{}{}-{}", kWorkFolderPrefix, host::process_id(), ticks);
  {
    std::error_code error;
    // create_directory returns false when the folder is already there, which counts as a failure
    // too: an existing folder is not taken over.
    if (!fs::create_directory(work_path, error) || error)
      fail("Setup cannot write to {}. Choose another place to install.", display_path(parent));
  }
  // Constructed only after the folder was created here, so that its destructor does not remove a
  // folder made by someone else.
  WorkFolder work(work_path);
  const fs::path title_folder = work_path / kRomFolderName;
  fs::create_directories(title_folder);
  fs::copy_file(rom, title_folder / rom.filename());
  fs::copy(setup_files / "knowledge", work_path / "knowledge", fs::copy_options::recursive);
  // The stages from here on work with the copied ROM and tables, and their output lands under
  // data/local in the work folder.
  const InstallPaths paths{title_folder, title_folder / rom.filename(), work_path / "data" / "local",
                           work_path / "knowledge"};
  cancel_check(job);
  advance(job, step, 2);

  // Step 3.
  {
    // The stages report into a JsonWriter. Setup has no use for that report and drops it with the
    // block.
    JsonWriter summary;
    summary.begin_object();
    if (extract_rom(paths, summary, job.release) != 0) fail("Setup could not unpack your game.");
    summary.end_object();
  }
  cancel_check(job);
  advance(job, step, 3);

  // Step 4.
  RecompileProducts translation;
  {
    JsonWriter summary;
    summary.begin_object();
    if (recompile(paths, RecompileOptions{"generate", 0x8000}, summary, translation) != 0) {
      std::string why;
      for (const std::string& line : translation.incomplete) why += (why.empty() ? "" : "; ") + line;
      fail("Setup could not translate your game ({}).", why);
    }
    summary.end_object();
  }
  // A translation that differs by a single byte stops the install before the compiler runs. A
  // missing expected digest is refused as well, instead of being taken as "nothing to compare".
  if (expected.empty() || expected != translation.generated_sha256)
    fail("The translation differs from the one this Setup was made for (SHA-256 {}, expected {}). Please report this.",
         translation.generated_sha256, expected);
  cancel_check(job);
  advance(job, step, 4);

  // Step 5.
  const fs::path generated = paths.local_data_folder / "generated";
  compile_module(setup_files, generated, job.cancel, job.progress);
  cancel_check(job);
  advance(job, step, 5);

  // Step 6: the game folder's own files, the check of the module, the move.
  fs::copy_file(generated / kModuleFileName, work_path / kModuleFileName);
  fs::copy_file(setup_files / kProgramName, work_path / kProgramName);
  // Whoever may read the game folder may run the game, whatever Setup's own copies allow.
  for (const char* name : {kProgramName, kModuleFileName}) fs::permissions(work_path / name, kRunnable);
  if (fs::exists(setup_files / "licenses"))
    fs::copy(setup_files / "licenses", work_path / "licenses", fs::copy_options::recursive);
  // The sources, objects and logs are not part of the game. They may go only after the module has
  // been copied out of this folder above.
  fs::remove_all(generated);
  check_built_module(work_path / kModuleFileName);
  // The digest is taken from the copy that is installed, and only after that copy has passed its
  // check. It is stored as hexadecimal text with a newline.
  write_text_file(work_path / kModuleDigestFileName,
                  to_hex(sha256(read_file(work_path / kModuleFileName, kModuleSizeLimit))) + "\n");
  // The last point at which cancelling has an effect; after the rename the game is installed.
  cancel_check(job);
  // Never replaces anything that appeared at the destination meanwhile.
  if (!host::rename_without_replacing(work_path, destination)) {
    // Saved at once, because the calls that build the message may overwrite errno.
    const int error = errno;
    fail("The system could not create {} ({}). Choose another place to install.", display_path(destination),
         host::errno_text(error));
  }
  host::sync_folder(parent);
  // The folder has its final name now, so there is nothing left for the destructor to remove.
  work.release();
  job.steps[5].store(kStepDone);
  job.progress.store(1.0);
  // Set before run_install sets finished, so an observer that sees finished can rely on the value
  // of succeeded.
  job.succeeded.store(true);
}

}  // namespace

InstallJob::InstallJob(fs::path folder) : InstallJob(std::move(folder), kSupportedRelease) {}

InstallJob::InstallJob(fs::path folder, const SupportedRelease& rom_release)
    : setup_files(std::move(folder)), release(rom_release) {}

InstallJob::~InstallJob() {
  // A std::thread destroyed while joinable ends the process, hence the join. The worker notices
  // the flag only at its next check, so this can block until the stage in progress returns.
  cancel.store(true);
  if (worker_.joinable()) worker_.join();
}

void InstallJob::start(const fs::path& rom, const fs::path& to) {
  // Does nothing while a job is running. A worker that has ended is still joinable and is joined
  // first, since assigning over a joinable std::thread ends the process.
  if (running.load()) return;
  if (worker_.joinable()) worker_.join();
  for (auto& s : steps) s.store(kStepPending);
  for (auto& t : step_started_ns) t.store(0);
  progress.store(0.0);
  finished.store(false);
  succeeded.store(false);
  cancel.store(false);
  {
    std::lock_guard lock(mutex_);
    message_.clear();
  }
  // A plain member without a lock: it is written before the thread starts, which makes it visible
  // to the worker, and must not be changed while the job runs.
  destination = to;
  // Set before the thread exists. Set afterwards, it could overwrite the false of a worker that
  // had already ended, and the job would seem to run forever.
  running.store(true);
  try {
    // run_install reports every standard exception itself; whatever else escapes the
    // worker ends the process, as it should.
    worker_ = std::thread([this, rom] { run_install(*this, rom); });  // NOLINT(bugprone-exception-escape)
  } catch (const std::system_error& error) {
    // No worker exists to report this, so start itself leaves the job in the state of a failed
    // one: first step failed, message set, finished, not running.
    steps[0].store(kStepFailed);
    {
      std::lock_guard lock(mutex_);
      message_ = std::format("Setup could not start its work ({}). Close other programs and try again.", error.what());
    }
    finished.store(true);
    running.store(false);
  }
}

std::string InstallJob::message() {
  std::lock_guard lock(mutex_);
  return message_;
}

void run_install(InstallJob& job, const fs::path& rom) {
  // The job's steps and message speak for the stages.
  const QuietProgress quiet;
  // Passed by reference to run_steps, so that the handler below still knows the step the exception
  // came from.
  int step = 0;
  start_step(job, 0);
  job.progress.store(-1.0);
  try {
    run_steps(job, rom, step);
  } catch (const std::exception& e) {
    job.steps[static_cast<std::size_t>(step)].store(kStepFailed);
    std::lock_guard lock(job.mutex_);
    job.message_ = e.what();
  }
  // Published last, after the step state, the message and succeeded. running falls after finished,
  // so start cannot reset the job before its outcome is complete.
  job.finished.store(true);
  job.running.store(false);
}

void compile_module(const fs::path& setup_files, const fs::path& generated, const std::atomic<bool>& cancel,
                    std::atomic<double>& progress, int slot_count) {
  std::vector<fs::path> sources;
  // Looks at the folder's own entries only, not at subfolders. Their order is unspecified, so they
  // are sorted; the order of the objects for the linker depends on it.
  for (const fs::directory_entry& entry : fs::directory_iterator(generated)) {
    if (entry.is_regular_file() && entry.path().extension() == ".cpp") sources.push_back(entry.path());
  }
  std::sort(sources.begin(), sources.end());
  if (sources.size() < 2) fail("The translation produced no game code.");
  sources.push_back(setup_files / "src" / "setup" / "module_entry.cpp");

  const ModuleRecipe& recipe = module_recipe();
  const std::vector<std::string> environment = steering_free_environment();
  const std::string resources = resource_dir(recipe, environment, generated, cancel);
  std::vector<std::string> common;
  for (std::string flag : recipe.compile_flags) {
    // Replaces every occurrence of the placeholder within a flag. flag is a copy, so the recipe
    // itself stays unchanged.
    for (std::size_t at; (at = flag.find("@CLANG_RESOURCE_DIR@")) != std::string::npos;)
      flag.replace(at, std::strlen("@CLANG_RESOURCE_DIR@"), resources);
    common.push_back(flag);
  }
  common.push_back("-I" + (setup_files / "src").string());

  std::string objects;
  // The link order follows the sorted names, not the order of compilation, so it does not depend
  // on file sizes or on which child ends first. Objects are named by stem, so two sources must not
  // share one. The quotes keep a name with spaces together.
  for (const fs::path& source : sources) objects += std::format("\"{}.o\"\n", source.stem().string());
  // Setup's module entry is tiny and not a shard: it stays last.
  std::vector<fs::path> order = compile_order({sources.begin(), sources.end() - 1});
  order.push_back(sources.back());

  // At least one slot: with none, the loop below would start nothing and never end.
  std::vector<Slot> slots(static_cast<std::size_t>(std::max(slot_count, 1)));
  std::size_t next = 0, done = 0;
  const std::size_t n = order.size();
  while (done < n) {
    if (cancel.load()) fail("Installation cancelled.");
    for (Slot& slot : slots) {
      // A slot whose child has just ended gets the next source in the same pass. A failed child
      // throws out of finished_well and ends the whole compile.
      if (slot.child.running() && finished_well(slot)) {
        ++done;
        // Linking counts as one more unit, hence n + 1: with 4 sources the last object brings 4 /
        // 5 = 0.8, and 1.0 is stored only after the link.
        progress.store(static_cast<double>(done) / static_cast<double>(n + 1));
      }
      if (!slot.child.running() && next < n) {
        const fs::path& source = order[next++];
        const std::string stem = source.stem().string();
        std::vector<std::string> arguments = common;
        arguments.push_back("-c");
        arguments.push_back(source.string());
        arguments.push_back("-o");
        // A relative name: the children run in the generated folder, so the object lands there,
        // where the linker finds it through objects.rsp.
        arguments.push_back(stem + ".o");
        start_child(slot, recipe.compiler, arguments, environment, generated, generated / (stem + ".log"));
      }
    }
    if (done < n) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The object names go through a response file, which keeps the command line short however many
  // there are.
  write_text_file(generated / "objects.rsp", objects);
  std::vector<std::string> arguments = recipe.link_flags;
  arguments.push_back("@objects.rsp");
  arguments.push_back("-o");
  arguments.push_back(kModuleFileName);
  // All compiler children have ended by now, so the first slot is free for the linker.
  start_child(slots[0], recipe.linker, arguments, environment, generated, generated / "link.log");
  while (!finished_well(slots[0])) {
    if (cancel.load()) fail("Installation cancelled.");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  progress.store(1.0);
}

std::vector<fs::path> compile_order(std::vector<fs::path> sources) {
  std::vector<std::pair<std::uintmax_t, fs::path>> sized;
  sized.reserve(sources.size());
  // std::move is only a cast here; the path is moved when the pair is built, after file_size has
  // read it.
  for (fs::path& source : sources) sized.emplace_back(fs::file_size(source), std::move(source));
  std::sort(sized.begin(), sized.end(), [](const auto& a, const auto& b) {
    // Largest first, so that a long compilation does not start last and run on while the other
    // slots stand idle. Equal sizes go by path, which makes the order repeatable: sizes 5 (b), 9
    // (c), 5 (a) give c, a, b.
    return a.first != b.first ? a.first > b.first : a.second < b.second;
  });
  std::vector<fs::path> order;
  order.reserve(sized.size());
  for (auto& entry : sized) order.push_back(std::move(entry.second));
  return order;
}

void remove_stale_work_folders(const fs::path& parent) {
  std::vector<fs::path> stale;
  std::error_code error;
  // Errors end the scan quietly, since tidying up must not stop an install.
  for (fs::directory_iterator it(parent, error), end; !error && it != end; it.increment(error)) {
    const int owner = work_folder_owner(it->path().filename().string());
    std::error_code status_error;
    // A link is never followed: only a folder of the name itself goes.
    if (owner == 0 || !fs::is_directory(it->symlink_status(status_error)) || status_error) continue;
    // Only the folder of a process that no longer exists is stale: ".harbor-setup-4242-77" goes
    // when there is no process 4242. The folders are collected first and removed after the scan,
    // so that the iteration is not disturbed.
    if (owner != host::process_id() && !host::process_exists(owner)) stale.push_back(it->path());
  }
  for (const fs::path& folder : stale) {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
}

fs::path default_install_folder() {
  // Paths are bytes here: the values are taken as they stand, UTF-8 or not.
  fs::path data_home = get_env("XDG_DATA_HOME");
  // A relative value is passed over, as it would depend on the current folder. When HOME is not
  // absolute either, the result is empty and the caller has no default to offer.
  if (data_home.is_absolute()) return data_home;
  const fs::path home = get_env("HOME");
  if (home.is_absolute()) return home / ".local" / "share";
  return {};
}

std::string read_summary_sha256(const fs::path& path) {
  const Bytes bytes = read_file(path, 0x1000000);
  const JsonValue root = parse_json(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (root.kind != JsonKind::object) return {};
  for (const JsonMember& member : root.members) {
    // Only the first "generated" member is looked at. A root that is no object, or one without
    // that member, gives an empty string, which run_steps refuses as a digest.
    if (member.key == "generated") return json_string_member(member.value, "sha256", "");
  }
  return {};
}

std::string first_error_line(const fs::path& log) {
  host::FileDescriptor file = host::open_for_reading(log);
  if (!file.valid()) fail("Setup cannot read {} ({}).", display_path(log), host::errno_text(errno));
  std::string text(kLogReadLimit, '\0');
  std::size_t filled = 0;
  while (filled < text.size()) {
    // A read may return less than was asked for, so it is repeated from the offset reached until
    // the end of the file or the limit of 1 MiB.
    const ssize_t got = host::read_at(file.get(), text.data() + filled, text.size() - filled, filled);
    if (got < 0) fail("Setup cannot read {} ({}).", display_path(log), host::errno_text(errno));
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  text.resize(filled);
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    // The last line may lack its newline and then ends with the text. start becomes size + 1 in
    // that case, which ends the loop.
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + start, end - start);
    if (line.find("error") != std::string_view::npos) {
      if (line.size() > kErrorLineLimit) {
        std::size_t cut = kErrorLineLimit;
        // Back to the start of the character that the limit splits.
        while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
        line = line.substr(0, cut);
      }
      return std::string(line);
    }
    start = end + 1;
  }
  // No line matched: the caller's message then gives the exit code alone.
  return {};
}

}  // namespace mvale::setup
