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
#include "install/extract.h"
#include "install/install_paths.h"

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

int run_extract(const std::vector<std::string_view>& args) {
  const Options options = parse_options(args, {"--rom", "--game"});
  if (options.get("--rom").empty()) usage_error("extract needs --rom FILE");
  const std::filesystem::path game =
      options.get("--game").empty() ? std::filesystem::path(".") : path_from_utf8(options.get("--game"));
  InstallPaths paths;
  paths.rom_file = path_from_utf8(options.get("--rom"));
  paths.rom_folder = game / "Marrowvale - Good Fellows";
  paths.local_data_folder = game / "data" / "local";
  paths.knowledge_folder = game / "knowledge";
  JsonWriter summary;
  summary.begin_object();
  extract_rom(paths, summary);
  summary.end_object();
  std::fputs(summary.text().c_str(), stdout);
  return 0;
}

const Command kCommands[] = {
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
