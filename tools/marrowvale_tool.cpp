// marrowvale-tool: the developer's command line, one subcommand per subsystem that
// can be driven alone.
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/failure.h"
#include "common/file.h"
#include "common/json_writer.h"
#include "common/tsv.h"
#include "install/extract.h"
#include "install/install_paths.h"
#include "setup/module.h"
#include "system/machine_run.h"

namespace mvale {
namespace {

constexpr int kUsageError = 2;

struct Command {
  std::string_view name;
  std::string_view usage;
  int (*run)(const std::vector<std::string_view>& args);
};

// A command line that cannot be used: reported with the usage, exit code 2.
struct UsageError : Failure {
  using Failure::Failure;
};

[[noreturn]] void usage_error(const std::string& message) { throw UsageError(message); }

// "--name VALUE" options; every option must be known and given once.
struct Options {
  std::vector<std::pair<std::string_view, std::string_view>> values;
  std::string_view get(std::string_view name) const {
    for (const auto& [key, value] : values) {
      if (key == name) return value;
    }
    return {};
  }
};

Options parse_options(const std::vector<std::string_view>& args, std::initializer_list<std::string_view> known) {
  Options options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    bool ok = false;
    for (std::string_view name : known) ok = ok || arg == name;
    if (!ok) usage_error("unknown argument " + std::string(arg));
    if (!options.get(arg).empty()) usage_error(std::string(arg) + " is given twice");
    if (i + 1 >= args.size() || args[i + 1].empty()) usage_error(std::string(arg) + " needs a value");
    options.values.emplace_back(arg, args[++i]);
  }
  return options;
}

InstallPaths game_paths(const Options& options) {
  const std::filesystem::path game =
      options.get("--game").empty() ? std::filesystem::path(".") : path_from_utf8(options.get("--game"));
  InstallPaths paths;
  if (!options.get("--rom").empty()) paths.rom_file = path_from_utf8(options.get("--rom"));
  paths.rom_folder = game / "Marrowvale - Good Fellows";
  paths.local_data_folder = game / "data" / "local";
  paths.knowledge_folder = game / "knowledge";
  return paths;
}

u64 option_number(const Options& options, std::string_view name, u64 fallback) {
  std::string_view text = options.get(name);
  if (text.empty()) return fallback;
  bool ok = true;
  u64 value = parse_number(text, &ok);
  if (!ok) usage_error(std::string(name) + " needs a number, not " + std::string(text));
  return value;
}

int run_extract(const std::vector<std::string_view>& args) {
  const Options options = parse_options(args, {"--rom", "--game"});
  if (options.get("--rom").empty()) usage_error("extract needs --rom FILE");
  const InstallPaths paths = game_paths(options);
  JsonWriter summary;
  summary.begin_object();
  extract_rom(paths, summary);
  summary.end_object();
  std::fputs(summary.text().c_str(), stdout);
  return 0;
}

// Boots the installed game headless and runs it; the summary goes to stdout, a stop
// or hang report to stdout and data/local/reports.
int run_run(const std::vector<std::string_view>& args) {
  const Options options = parse_options(args, {"--game", "--rom", "--module", "--frames", "--watchdog", "--ram-out"});
  const InstallPaths paths = game_paths(options);
  const std::filesystem::path module_folder =
      options.get("--module").empty() ? paths.local_data_folder.parent_path().parent_path()
                                      : path_from_utf8(options.get("--module"));
  RunConfig config;
  config.frames = option_number(options, "--frames", 0);
  config.watchdog_ms = static_cast<u32>(option_number(options, "--watchdog", 5000));
  if (config.watchdog_ms != option_number(options, "--watchdog", 5000)) usage_error("--watchdog is too large");
  // --ram-out: main RAM as the run left it, for tests that read the game's own results.
  struct RamOut {
    std::filesystem::path path;
  } ram_out{path_from_utf8(options.get("--ram-out"))};
  PlayLink link;
  link.user = &ram_out;
  if (!ram_out.path.empty())
    link.on_machine_detached = [](Machine& m, void* user) {
      write_file(static_cast<RamOut*>(user)->path, ByteSpan(m.ds_memory->host() + kDsMainRam, 0x400000));
    };
  config.play_link = &link;
  tables_install(setup::load_module(module_folder));
  JsonWriter summary;
  summary.begin_object();
  int result = run_machine(paths, config, summary);
  summary.end_object();
  std::fputs(summary.text().c_str(), stdout);
  std::fputc('\n', stdout);
  return result;
}

const Command kCommands[] = {
    {"run", "run [--game FOLDER] [--module FOLDER] [--frames N] [--watchdog MS] [--ram-out FILE]   boot and run the installed game headless",
     run_run},
    {"extract", "extract --rom FILE [--game FOLDER]   unpack a ROM into a game folder (default: .)", run_extract},
};

void print_usage(std::FILE* out) {
  std::fputs("usage: marrowvale-tool COMMAND [OPTIONS]\ncommands:\n", out);
  for (const Command& c : kCommands) std::fprintf(out, "  %.*s\n", static_cast<int>(c.usage.size()), c.usage.data());
}

}  // namespace
}  // namespace mvale

int main(int argc, char** argv) {
  using namespace mvale;
  if (argc < 2 || std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0) {
    print_usage(argc < 2 ? stderr : stdout);
    return argc < 2 ? kUsageError : 0;
  }
  const std::string_view name = argv[1];
  for (const Command& command : kCommands) {
    if (command.name != name) continue;
    const std::vector<std::string_view> args(argv + 2, argv + argc);
    try {
      return command.run(args);
    } catch (const UsageError& error) {
      std::fprintf(stderr, "marrowvale-tool %s: %s\n", argv[1], error.what());
      print_usage(stderr);
      return kUsageError;
    } catch (const Failure& failure) {
      std::fprintf(stderr, "error: %s\n", failure.what());
      return 3;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "internal error: %s\n", e.what());
      return 3;
    }
  }
  std::fprintf(stderr, "marrowvale-tool: unknown command %s\n", argv[1]);
  print_usage(stderr);
  return kUsageError;
}
