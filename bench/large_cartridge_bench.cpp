// bench-large-cartridge ROM RELEASE SETUP_FOLDER SCRATCH [SLOTS...]: the installer's cost at a
// real game's size. ROM is the large benchmark cartridge and RELEASE its release
// file; each phase of the install road runs in a process of its own, so that its
// wall time and its peak resident memory (of its largest process: the compile's is
// a compiler's) are its own: the unpack, the analysis stage alone, the generate
// stage (the install's translation: the analysis again, then the generation; its
// progress lines say when each part ended) and the module compile with each number of
// compiler slots (default: the install's three, then one per core).
// Run by `cmake --build build --target large-cartridge-bench`.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <format>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "common/failure.h"
#include "common/file.h"
#include "common/json_reader.h"
#include "common/json_writer.h"
#include "common/text.h"
#include "common/tsv.h"
#include "host/process.h"
#include "install/extract.h"
#include "install/install_paths.h"
#include "install/supported_release.h"
#include "recompiler/recompile.h"
#include "setup/install.h"
#include "setup/module.h"

namespace fs = std::filesystem;
using namespace mvale;

namespace {

// What run_phase measured: wall time in seconds, from just before the fork until the child has
// been waited for, and peak resident memory in MiB.
struct Phase {
  double seconds = 0;
  double peak_mib = 0;
};

// Runs `work` in a child process; its time and peak memory, or an exception when it fails.
Phase run_phase(const std::string& name, const std::function<void()>& work) {
  // Flushes every output stream before the fork. Text still buffered here would be copied into the
  // child and printed a second time when the child flushes.
  std::fflush(nullptr);
  const auto start = std::chrono::steady_clock::now();
  // Whatever `work` changes in memory stays in the child and is lost with it. A phase can hand
  // results to later phases only through files, which is why the counts below are read back from
  // disk.
  const int child = host::fork_child([&] {
    try {
      work();
    } catch (const std::exception& e) {
      // The parent gets only an exit status, so the reason for a failure has to be printed here,
      // in the child.
      std::fprintf(stderr, "bench-large-cartridge: %s: %s\n", name.c_str(), e.what());
      std::fflush(nullptr);
      throw;
    }
    std::fflush(nullptr);
  });
  if (child < 0) fail("cannot fork for {}", name);
  int status = 0;
  rusage usage{};
  // wait4 rather than waitpid, because it also returns the resource usage of this one child,
  // including descendants the child has waited for. The peak is that of the largest single
  // process, not a sum over compilers running side by side.
  if (wait4(child, &status, 0, &usage) != child) fail("cannot wait for {}", name);
  Phase phase;
  phase.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Linux gives ru_maxrss in KiB, so 524288 becomes 512 MiB.
  phase.peak_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;
  // A child ended by a signal, for example when memory runs out, has no exit code and counts as
  // failed too.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fail("{} failed", name);
  std::fprintf(stderr, "bench-large-cartridge: %s %.1f s, peak %.0f MiB\n", name.c_str(), phase.seconds,
               phase.peak_mib);
  return phase;
}

std::map<std::string, std::string> read_release(const fs::path& path) {
  std::map<std::string, std::string> values;
  const TsvTable table = read_tsv(path);
  for (const auto& row : table.rows) {
    // Rows that don't have exactly two cells are skipped, and a repeated key keeps its last value.
    if (row.size() == 2) values[row[0]] = row[1];
  }
  // Checking the keys here lets main and number() use values.at() without a missing key surfacing
  // as a bare out_of_range.
  for (const char* key : {"game_code", "rom_version", "used_size", "full_size", "used_sha256", "full_sha256"}) {
    if (!values.contains(key)) fail("{}: {} is missing", display_path(path), key);
  }
  return values;
}

u64 number(const std::map<std::string, std::string>& values, const std::string& key) {
  u64 value = 0;
  if (!parse_digits(values.at(key), 10, ~u64{0}, value)) fail("the release's {} is not a number", key);
  return value;
}

u64 folder_bytes(const fs::path& folder) {
  u64 total = 0;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(folder))
    if (e.is_regular_file()) total += e.file_size();
  return total;
}

// A member of the recompile summary, as its JSON text.
const JsonValue* member(const JsonValue& object, std::string_view key) {
  // Returns the first match, or null when the key is absent. The pointer leads into `object`, so
  // it is valid only while that value lives.
  for (const JsonMember& m : object.members)
    if (m.key == key) return &m.value;
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fputs("usage: bench-large-cartridge ROM RELEASE SETUP_FOLDER SCRATCH [SLOTS...]\n", stderr);
    return 2;
  }
  std::vector<int> slot_counts;
  // atoi gives 0 for text that is not a number, so "abc" and "0" both become 1 slot.
  for (int i = 5; i < argc; ++i) slot_counts.push_back(std::max(1, std::atoi(argv[i])));
  // hardware_concurrency may return 0 when the core count is unknown; max keeps it at 1 or more.
  if (slot_counts.empty()) slot_counts = {3, static_cast<int>(std::max(1u, std::thread::hardware_concurrency()))};
  try {
    const fs::path rom = fs::absolute(argv[1]), setup = fs::absolute(argv[3]), scratch = fs::absolute(argv[4]);
    const std::map<std::string, std::string> values = read_release(argv[2]);
    const SupportedRelease release{values.at("game_code"),      static_cast<u8>(number(values, "rom_version")),
                                   number(values, "used_size"), number(values, "full_size"),
                                   values.at("used_sha256"),    values.at("full_sha256")};

    // A game folder as the install lays it out, with hint tables that bind nothing.
    fs::remove_all(scratch);
    // SCRATCH has just been emptied, so it must hold nothing worth keeping, and ROM must not lie
    // inside it, or it would be gone before the copy below.
    const fs::path game = scratch / "game";
    const InstallPaths paths = install_paths(game, game / kRomFolderName / rom.filename());
    fs::create_directories(paths.rom_folder);
    fs::copy_file(rom, paths.rom_file);
    // Both hint files get their header row and no data rows.
    write_text_file(paths.knowledge_folder / "hints" / "bindings.tsv", "cpu\taddress\tkind\tname\tevidence\tdata\n");
    write_text_file(paths.knowledge_folder / "hints" / "outer_frame_returns.tsv",
                    "cpu\tsite\tcallee\tunwinds_to\tevidence\n");

    // Runs one recompiler stage by name and keeps its summary as NAME.json in scratch. A nonzero
    // result is only reported and the phase still counts as successful; an exception fails it.
    auto stage = [&](const char* name) {
      JsonWriter summary;
      summary.begin_object();
      const int result = recompile(paths, RecompileOptions{name, 0x8000}, summary);
      summary.end_object();
      write_text_file(scratch / (std::string(name) + ".json"), summary.text());
      if (result != 0) std::fprintf(stderr, "bench-large-cartridge: the %s stage is not clean (ok false)\n", name);
    };
    // The phases run in install order, since each works on the files the one before left in the
    // game folder. The summary is needed only for the call and is dropped.
    const Phase unpack = run_phase("unpack", [&] {
      JsonWriter summary;
      summary.begin_object();
      extract_rom(paths, summary, release);
      summary.end_object();
    });
    const Phase analysis = run_phase("analysis", [&] { stage("analysis"); });
    const Phase generate = run_phase("generate", [&] { stage("generate"); });
    const fs::path generated = paths.local_data_folder / "generated";
    // Measured before the first compile, so that the total holds the generated files and not what
    // the compiler adds to the folder.
    const u64 generated_bytes = folder_bytes(generated);
    std::size_t sources = 0;
    u64 largest_source = 0;
    // Counts only the .cpp files directly in the folder, while generated_bytes takes in every
    // regular file, subfolders included.
    for (const fs::directory_entry& e : fs::directory_iterator(generated)) {
      if (e.path().extension() != ".cpp") continue;
      ++sources;
      largest_source = std::max<u64>(largest_source, e.file_size());
    }
    // Every slot count compiles in the same generated folder, so the module size printed at the
    // end is that of the module left after the last compile.
    auto compile_with = [&](int slots) {
      return run_phase(std::format("compile ({} slots)", slots), [&] {
        std::atomic<bool> cancel{false};
        std::atomic<double> progress{0.0};
        setup::compile_module(setup, generated, cancel, progress, slots);
      });
    };
    std::vector<Phase> compiles;
    // One compile at a time, so that the runs don't compete for cores. The results keep the order
    // of slot_counts, which the loop below relies on to pair them by index.
    for (const int slots : slot_counts) compiles.push_back(compile_with(slots));
    std::string compile_figures;
    for (std::size_t i = 0; i < compiles.size(); ++i) {
      compile_figures += std::format("{}{{\"slots\": {}, \"seconds\": {:.2f}, \"peak_mib\": {:.0f}}}", i ? ", " : "",
                                     slot_counts[i], compiles[i].seconds, compiles[i].peak_mib);
    }

    // The stages ran in child processes, so the function and instruction counts come from the
    // summary file on disk.
    const Bytes summary_bytes = read_file(paths.knowledge_folder / "recompile_summary.json", 1 << 26);
    const JsonValue summary =
        parse_json(std::string_view(reinterpret_cast<const char*>(summary_bytes.data()), summary_bytes.size()));
    const JsonValue* functions = member(summary, "functions");
    const JsonValue* instructions = member(summary, "instructions");
    // A missing parent or member gives null here, which is printed as -1 instead of ending the
    // benchmark after all its phases.
    const JsonValue* total = functions ? member(*functions, "total") : nullptr;
    const JsonValue* explored = instructions ? member(*instructions, "explored") : nullptr;
    // The result is a single JSON object on stdout; progress and errors go to stderr, so the
    // output can be piped to a parser.
    std::printf(
        "{\"rom_bytes\": %llu, \"functions\": %.0f, \"instructions\": %.0f, \"unpack_seconds\": %.2f, "
        "\"unpack_peak_mib\": %.0f, \"analysis_stage_seconds\": %.2f, \"analysis_peak_mib\": %.0f, "
        "\"generate_stage_seconds\": %.2f, \"generate_peak_mib\": %.0f, "
        "\"generated_sources\": %zu, \"generated_mib\": %.1f, \"largest_source_kib\": %.0f, \"compile\": [%s], "
        "\"module_mib\": %.1f}\n",
        static_cast<unsigned long long>(fs::file_size(rom)), total ? total->number : -1.0,
        explored ? explored->number : -1.0, unpack.seconds, unpack.peak_mib, analysis.seconds, analysis.peak_mib,
        generate.seconds, generate.peak_mib, sources, static_cast<double>(generated_bytes) / 1048576.0,
        static_cast<double>(largest_source) / 1024.0, compile_figures.c_str(),
        static_cast<double>(fs::file_size(generated / setup::kModuleFileName)) / 1048576.0);
    // Reached only on success. After an exception the scratch folder stays, with the stage
    // summaries and sources to look into.
    fs::remove_all(scratch);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench-large-cartridge: %s\n", e.what());
    return 1;
  }
}
