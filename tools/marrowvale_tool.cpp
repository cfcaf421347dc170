// marrowvale-tool: the developer's command line, one subcommand per subsystem that
// can be driven alone.
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <format>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/analysis_report.h"
#include "analysis/code_analysis.h"
#include "analysis/program.h"
#include "common/command_line.h"
#include "common/failure.h"
#include "common/file.h"
#include "common/frame_list.h"
#include "common/json_writer.h"
#include "common/tsv.h"
#include "cpu/report_names.h"
#include "gpu/composer.h"
#include "install/extract.h"
#include "install/install_paths.h"
#include "present_tool.h"
#include "recompiler/recompile.h"
#include "run/machine_run.h"
#include "save_crash_test.h"
#include "setup/module.h"
#include "sound_replay.h"
#include "system/input_script.h"
#include "system/save_file.h"
#include "video_check.h"

namespace mvale {
namespace {

// The exit status for a bad command line; errors caught in main while a command runs give 3
// instead, so scripts can tell the two apart.
constexpr int kUsageError = 2;

// One row of the command table. run receives the arguments after the command's name, and what it
// returns becomes the exit status of the process.
struct Command {
  std::string_view name;
  std::string_view usage;
  int (*run)(const std::vector<std::string_view>& args);
};

std::filesystem::path game_folder(const OptionValues& options) {
  return options.get("--game").empty() ? std::filesystem::path(".") : path_from_utf8(options.get("--game"));
}

// Commands that do not list --rom among their options call this too, so it relies on get answering
// for an option that was never declared.
InstallPaths game_paths(const OptionValues& options) {
  return install_paths(game_folder(options), path_from_utf8(options.get("--rom")));
}

int run_extract(const std::vector<std::string_view>& args) {
  const OptionValues options = parse_option_values(args, {"--rom", "--game"});
  if (options.get("--rom").empty()) usage_error("extract needs --rom FILE");
  const InstallPaths paths = game_paths(options);
  // The JSON is collected in memory and printed only at the end, so an extraction that throws
  // leaves stdout empty and main reports the error on stderr.
  JsonWriter summary;
  summary.begin_object();
  extract_rom(paths, summary);
  summary.end_object();
  std::fputs(summary.text().c_str(), stdout);
  return 0;
}

// The video options of a run: tables, pictures and renderers; without them nothing is tracked.
VideoOptions video_options(const OptionValues& options) {
  VideoOptions video;
  video.frame_tsv_path = path_from_utf8(options.get("--frame-tsv"));
  video.frame_hash_path = path_from_utf8(options.get("--frame-hashes"));
  if (!options.get("--png-frames").empty())
    video.png_frames = parse_frame_list("--png-frames", std::string(options.get("--png-frames")));
  video.png_folder = path_from_utf8(options.get("--png-folder"));
  if (!options.get("--vram-hash-frames").empty())
    video.vram_hash_frames = parse_frame_list("--vram-hash-frames", std::string(options.get("--vram-hash-frames")));
  // Options without a value are read as text as well: non-empty means the flag was given.
  video.reference = !options.get("--reference").empty();
  video.render = !options.get("--render").empty();
  video.compare = !options.get("--compare").empty();
  video.eager_capture = !options.get("--eager-capture").empty();
  video.vulkan_validation = !options.get("--vk-validation").empty();
  if (!options.get("--render-scale").empty()) {
    const u64 scale = options.number("--render-scale", 1);
    // The range is checked on the 64-bit number, before the cast. Otherwise 4294967297 would be
    // cut to 1 and accepted.
    if (scale < 1 || scale > 4) usage_error("--render-scale wants 1 to 4");
    video.render_scale = static_cast<s32>(scale);
  }
  // Checked once both options have been read, so their order on the command line does not matter:
  // --compare passes with scale 1 and is refused with scale 2.
  if (video.compare && video.render_scale > 1) usage_error(kCompareAtScale1Only);
  return video;
}

// How far the run's input script got.
std::string script_progress_json(const Machine& m) {
  // The script pointer is followed without a test, so callers must first make sure the machine has
  // a script, as run_run's callback does.
  const InputScript& script = *m.script.script;
  JsonWriter w;
  w.begin_object();
  w.field("file", script.source.c_str());
  w.field("events", static_cast<u64>(script.events.size()));
  // Set beside the total above, this shows whether the run ended before the script did: 40 events
  // with 25 applied means 15 were still to come.
  w.field("events_applied", m.script.events_applied);
  w.field("last_event_frame", script.last_event_frame);
  w.key("marks").begin_array();
  for (const ScriptMark& mark : script.marks) {
    w.begin_object().field("frame", mark.frame).field("name", mark.name.c_str());
    // A mark at frame 300 counts as reached once the machine's frame count is 300, not 301.
    w.key("reached").boolean(m.frames >= mark.frame);
    w.end_object();
  }
  w.end_array();
  w.end_object();
  return w.text();
}

// Boots the installed game headless and runs it; the summary goes to stdout, a stop
// or hang report to stdout and data/local/reports.
int run_run(const std::vector<std::string_view>& args) {
  // The first list holds the options that take a value, the second the plain flags. A new option
  // has to be added to the right list, read below or in video_options, and described in the
  // command table's usage text.
  const OptionValues options =
      parse_option_values(args, {"--game",         "--rom",        "--module",        "--frames",
                                 "--watchdog",     "--ram-out",    "--save-file",     "--frame-tsv",
                                 "--frame-hashes", "--png-frames", "--png-folder",    "--vram-hash-frames",
                                 "--script",       "--rtc",        "--touch-trace",   "--touch-trace-frames",
                                 "--image-3d",     "--snapshot",   "--screenshot-at", "--sound-log",
                                 "--audio-wav",    "--mic-trace",  "--render-scale"},
                          {"--reference", "--render", "--compare", "--eager-capture", "--survey", "--profile",
                           "--state-hashes", "--vk-validation"});
  const InstallPaths paths = game_paths(options);
  // Without --module the module is looked for two levels above the local data folder: for
  // G/data/local that is G itself.
  const std::filesystem::path module_folder = options.get("--module").empty()
                                                  ? paths.local_data_folder.parent_path().parent_path()
                                                  : path_from_utf8(options.get("--module"));
  RunConfig config;
  config.frames = options.number("--frames", 0);
  config.watchdog_ms = static_cast<u32>(options.number("--watchdog", 5000));
  // The number is read again at full width and compared with the narrowed one. 4294967296 would be
  // cut to 0, so the two differ and the value is refused instead of silently becoming another
  // timeout.
  if (config.watchdog_ms != options.number("--watchdog", 5000)) usage_error("--watchdog is too large");
  config.survey = !options.get("--survey").empty();
  config.profile = !options.get("--profile").empty();
  // --ram-out: main RAM as the run left it, for tests that read the game's own results;
  // the input script's progress, a member of the tool's own behind the summary; and
  // --image-3d: the last frame's 3D image drawn again from the frame input the frame road built.
  struct Detached {
    std::filesystem::path ram_out;
    std::string script;
    std::filesystem::path image_3d;
  } detached{path_from_utf8(options.get("--ram-out")), {}, path_from_utf8(options.get("--image-3d"))};
  // Any one of the four options is enough. --render or --compare alone does not satisfy this
  // check.
  if (!detached.image_3d.empty() && options.get("--frame-tsv").empty() && options.get("--frame-hashes").empty() &&
      options.get("--png-frames").empty() && options.get("--reference").empty())
    usage_error("--image-3d needs the frames tracked (--frame-tsv, --frame-hashes, --png-frames or --reference)");
  PlayLink link;
  // The link holds the address of a local variable, and the config below holds the address of the
  // link. Both must stay in scope until run_machine has returned.
  link.user = &detached;
  // The callback captures nothing and reaches its paths and result through the user pointer. It
  // does its work here because it needs the machine's memory, script state and video state, which
  // the code after run_machine has no access to.
  link.on_machine_detached = [](Machine& m, void* user) {
    auto& d = *static_cast<Detached*>(user);
    // Copies 0x400000 bytes, 4 MiB, starting at main RAM's place in the host mapping.
    if (!d.ram_out.empty()) replace_file(d.ram_out, ByteSpan(m.ds_memory->host() + kDsMainRam, 0x400000));
    // Without a script the text stays empty, and the summary then gets no script member.
    if (m.script.script != nullptr) d.script = script_progress_json(m);
    if (!d.image_3d.empty()) write_last_image_3d(m, d.image_3d);
  };
  config.script_path = options.get("--script");
  // Assigned only when given, so that the config's own default clock setting stands otherwise.
  if (!options.get("--rtc").empty()) config.rtc = options.get("--rtc");
  config.touch_trace_path = options.get("--touch-trace");
  config.touch_trace_frames = options.get("--touch-trace-frames");
  config.sound_log_path = options.get("--sound-log");
  config.audio_wav_path = options.get("--audio-wav");
  config.mic_trace_path = options.get("--mic-trace");
  config.play_link = &link;
  config.video = video_options(options);
  config.state_hashes = !options.get("--state-hashes").empty();
  config.snapshot_list = options.get("--snapshot");
  config.screenshot_at = options.get("--screenshot-at");
  // Comes before any save is touched: if loading the module throws, the scratch save has not yet
  // been overwritten.
  tables_install(setup::load_module(module_folder));
  // The save as the game keeps it: read before the run, written back during it. A script
  // run without a save of its own starts from a fresh empty one, as the App's unattended runs do.
  std::filesystem::path save_path = options.get("--save-file").empty()
                                        ? game_folder(options) / "data" / "user" / "save" / "marrowvale.sav"
                                        : path_from_utf8(options.get("--save-file"));
  // Both conditions matter. A script with --save-file plays on that file, and a run without a
  // script uses the player's save; only a script with no save named gets the scratch file, which
  // is overwritten at each such run so that earlier results cannot leak in.
  if (!config.script_path.empty() && options.get("--save-file").empty()) {
    save_path = paths.local_data_folder / "play_scratch.sav";
    // 0xFF in every byte is what erased flash memory reads as.
    write_file(save_path, Bytes(kBackupFlashSize, 0xFF));
  }
  // Read before the writer below exists, so the image cannot be caught in the middle of a write.
  link.first_save_image = read_save_file(save_path, false);
  SaveWriter writer(save_path, 500, 10'000);
  // The link keeps only a pointer, so the writer has to outlive the run.
  link.save_writer = &writer;
  JsonWriter summary;
  summary.begin_object();
  // The summary object is still open here: the run gets the same writer, and the script and save
  // members are added behind whatever it wrote.
  int result = run_machine(paths, config, summary);
  // The text is already a finished JSON object, so it goes in raw; as a string field it would be
  // quoted and escaped.
  if (!detached.script.empty()) summary.key("script").raw(detached.script);
  // Stopped only after the run is over, and before the figures are printed, since the counts and
  // the failing state come from what stop returns.
  SaveStats save = writer.stop();
  summary.key("save").begin_object();
  summary.field("file", display_path(save_path).c_str());
  summary.field("requests", save.requests).field("writes", save.writes);
  summary.field("failures", save.failures).field("retries", save.retries);
  summary.key("failing_at_exit").boolean(save.failing);
  if (!save.last_error.empty()) summary.field("last_error", save.last_error.c_str());
  summary.end_object();
  summary.end_object();
  std::fputs(summary.text().c_str(), stdout);
  std::fputc('\n', stdout);
  // A save that is not on the disk is an error of the run, whatever the game did.
  return save.failing ? 3 : result;
}

// Writes knowledge/io_registers.tsv, the census table of the I/O registers the game's
// code reaches at a known address, from the analysis of an extracted game folder.
int run_io_registers(const std::vector<std::string_view>& args) {
  const OptionValues options = parse_option_values(args, {"--game"});
  const InstallPaths paths = game_paths(options);
  const CodeAnalysis analysis = analyse_code(paths);
  // Sums up all the code sites that reach one register from one CPU.
  struct Register {
    u64 loads = 0;
    u64 stores = 0;
    u32 widths = 0;  // bit n: an access of n bytes
    // Starts at the highest value, so the first site seen always replaces it and std::min then
    // keeps the lowest address.
    u32 first_site = ~u32{0};
  };
  // The map's order, by CPU and then by address, is also the order of the rows, so the same
  // analysis gives the same file.
  std::map<std::pair<Cpu, u32>, Register> registers;  // (CPU, address)
  for (const IoSite& site : analysis.explored.io_sites) {
    // Sites without an exact address cannot be given to a register. The test for a negative image
    // must also come before the lookup below, which uses it as an index.
    if (!site.exact || site.image < 0) continue;
    Register& r = registers[{analysis.images.images[static_cast<std::size_t>(site.image)].cpu, site.io_address}];
    // The conditional picks one of the two counters itself, not a copy, so the increment lands in
    // the record.
    ++(site.load ? r.loads : r.stores);
    // Widths 1 and 4 set bits 1 and 4, giving 0x12, which the table later prints as "1,4".
    r.widths |= 1u << site.width;
    r.first_site = std::min(r.first_site, site.address);
  }
  std::string text = "cpu\taddress\tregister\taccess\twidths\tloads\tstores\tfirst_site\n";
  for (const auto& [key, r] : registers) {
    const Cpu cpu = key.first;
    std::string widths;
    for (u32 width : {1u, 2u, 4u})
      if ((r.widths & (1u << width)) != 0) widths += (widths.empty() ? "" : ",") + std::to_string(width);
    // An entry exists only because a site was counted in it, so when there are no loads there must
    // be stores and "w" is right.
    const char* access = r.loads != 0 && r.stores != 0 ? "rw" : r.loads != 0 ? "r" : "w";
    text += std::format("{}\t0x{:08x}\t{}\t{}\t{}\t{}\t{}\t0x{:08x}\n", cpu_name(cpu), key.second,
                        io_register_name(cpu, key.second), access, widths, r.loads, r.stores, r.first_site);
  }
  // Replaced in one step with the complete text, after all the rows have been built.
  replace_text_file(paths.knowledge_folder / "io_registers.tsv", text);
  std::printf("%zu registers in %s\n", registers.size(),
              display_path(paths.knowledge_folder / "io_registers.tsv").c_str());
  return 0;
}

// Kills a child that writes the save at random moments and checks what is left.
int run_save_crash_test(const std::vector<std::string_view>& args) {
  std::vector<std::string_view> option_args(args);
  // The last argument is taken as the folder, so it has to follow the options: "--runs 10 DIR"
  // works, while "DIR --runs 10" would take "10" for the folder. The test for an empty list comes
  // first because back() needs an element.
  if (option_args.empty() || option_args.back().starts_with("--")) usage_error("save-crash-test needs a FOLDER");
  const std::filesystem::path folder = path_from_utf8(option_args.back());
  option_args.pop_back();
  const OptionValues options = parse_option_values(option_args, {"--runs", "--seed"});
  const u64 runs = options.number("--runs", 50);
  // The choice depends on whether the option was given, not on its value, so --seed 0 is a real
  // seed and repeats a run's random choices.
  const u64 seed = options.get("--seed").empty() ? std::random_device{}() : options.number("--seed", 0);
  return save_crash_test(folder, runs, seed);
}

int run_analyse(const std::vector<std::string_view>& args) {
  const OptionValues options = parse_option_values(args, {"--game"});
  const InstallPaths paths = game_paths(options);
  const CodeAnalysis analysis = analyse_code(paths);
  // Builds on the images and the explored code of the step before, so the two cannot change
  // places; the report then draws on both results.
  const Program program = build_function_bodies(analysis.images, analysis.explored);
  JsonWriter out;
  out.begin_object();
  write_analysis_report(out, analysis, program);
  out.end_object();
  std::fputs(out.text().c_str(), stdout);
  return 0;
}

int run_recompile(const std::vector<std::string_view>& args) {
  const OptionValues options = parse_option_values(args, {"--stage", "--game"});
  if (options.get("--stage").empty()) usage_error("recompile needs --stage analysis|generate|all|tests");
  const InstallPaths paths = game_paths(options);
  RecompileOptions recompile_options;
  // The name is passed on unchecked; only an empty one is refused here.
  recompile_options.stage = std::string(options.get("--stage"));
  recompile_options.shard_window = 0x8000;  // the installer's window, so the digest is the installer's
  JsonWriter result;
  result.begin_object();
  RecompileProducts products;
  // Fills in both the JSON members and the products. Its return value alone decides the exit
  // status, which the message about an incomplete translation below does not alter.
  const int status = recompile(paths, recompile_options, result, products);
  result.end_object();
  std::fputs(result.text().c_str(), stdout);
  std::string why;
  // Joins the entries with "; " into a single line, and sends it to stderr so that stdout holds
  // nothing but the JSON.
  for (const std::string& line : products.incomplete) why += (why.empty() ? "" : "; ") + line;
  if (!why.empty()) std::fputs(std::format("recompile: the translation is incomplete: {}\n", why).c_str(), stderr);
  return status;
}

// Main searches this table by exact name, and print_usage lists it in this order. Usage text that
// runs over several lines carries its own indentation, because only its first line is indented
// when printed.
const Command kCommands[] = {
    {"extract", "extract --rom FILE [--game FOLDER]   unpack a ROM into a game folder (default: .)", run_extract},
    {"analyse", "analyse [--game FOLDER]              explore an extracted game folder's code and count", run_analyse},
    {"recompile",
     "recompile --stage STAGE [--game FOLDER] translate an extracted game folder (analysis, generate, all, tests)",
     run_recompile},
    {"save-crash-test",
     "save-crash-test [--runs N] [--seed S] FOLDER\n"
     "                                       kill a child writing a save in FOLDER, check what is left",
     run_save_crash_test},
    {"run",
     "run [--game FOLDER] [--rom FILE] [--module FOLDER] [--frames N] [--watchdog MS] [--ram-out FILE]\n"
     "      [--save-file FILE] [--frame-tsv FILE] [--frame-hashes FILE] [--png-frames LIST]\n"
     "      [--png-folder DIR] [--vram-hash-frames LIST] [--reference] [--render] [--compare]\n"
     "      [--eager-capture] [--script FILE] [--rtc YYYY-MM-DDTHH:MM:SS] [--touch-trace FILE]\n"
     "      [--touch-trace-frames A-B] [--survey] [--profile] [--image-3d FILE] [--state-hashes]\n"
     "      [--render-scale N] [--vk-validation]\n"
     "      [--snapshot LIST] [--screenshot-at LIST|refs] [--sound-log FILE] [--audio-wav FILE]\n"
     "      [--mic-trace FILE]\n"
     "                                       boot the installed game and run it headless on its save\n"
     "                                       (default FOLDER/data/user/save/marrowvale.sav; a script run\n"
     "                                       without --save-file: a fresh data/local/play_scratch.sav)",
     run_run},
    {"io-registers",
     "io-registers [--game FOLDER]         write knowledge/io_registers.tsv from the analysis' I/O sites",
     run_io_registers},
    {"video-check",
     "video-check [--renderer reference|empty|gpu] [--scale N] [--cases 2d|raster|all] [--compare]\n"
     "      [--png-dir DIR]\n"
     "                                       hold a renderer to the video cases and the rasteriser checks",
     run_video_check},
    {"sound-replay", "sound-replay LOG                     run the mixer again over a run's sound log and compare",
     run_sound_replay},
    {"present",
     "present [--frames N] [--source solid|pattern|scale2|scale3] [--layout KIND] [--rotation R] [--gap N]\n"
     "      [--integer-scale] [--filter nearest|sharp-bilinear|bilinear] [--size WxH] [--resize-at F:WxH]\n"
     "      [--cursor X,Y,stylus|crosshair|arrow] [--mic-state 0-2] [--blowing] [--vsync]\n"
     "      [--window-shots LIST] [--screens LIST] [--shot-dir DIR] [--passes N] [--vk-validation]\n"
     "                                       present built-in frames in windows with the game's threads\n"
     "                                       (--frames 0: no frames, --passes passes of the clear colour)",
     run_present},
};

void print_usage(std::FILE* out) {
  std::fputs("usage: marrowvale-tool COMMAND [OPTIONS]\ncommands:\n", out);
  // A string_view need not end in a zero byte, so the length is passed as the precision, which
  // printf expects to be an int.
  for (const Command& c : kCommands) std::fprintf(out, "  %.*s\n", static_cast<int>(c.usage.size()), c.usage.data());
}

}  // namespace
}  // namespace mvale

int main(int argc, char** argv) {
  using namespace mvale;
  // Done before the command is looked up, so that it is in place for whichever command runs.
  install_gpu_composer();
  // A missing command is an error: usage on stderr and status 2. Asking for help is not: usage on
  // stdout and status 0.
  if (argc < 2 || std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0) {
    print_usage(argc < 2 ? stderr : stdout);
    return argc < 2 ? kUsageError : 0;
  }
  const std::string_view name = argv[1];
  for (const Command& command : kCommands) {
    if (command.name != name) continue;
    // With no further arguments both pointers are equal and the list is empty. The views point
    // into argv, which lives as long as the program.
    const std::vector<std::string_view> args(argv + 2, argv + argc);
    // Handlers are tried from top to bottom, so std::exception has to stay last: filesystem_error
    // derives from it and would otherwise be reported as an internal error.
    try {
      return command.run(args);
    } catch (const UsageError& error) {
      std::fprintf(stderr, "marrowvale-tool %s: %s\n", argv[1], error.what());
      print_usage(stderr);
      return kUsageError;
    } catch (const Failure& failure) {
      std::fprintf(stderr, "error: %s\n", failure.what());
      return 3;
    } catch (const std::filesystem::filesystem_error& e) {
      std::fprintf(stderr, "error: %s\n", e.what());
      return 3;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "internal error: %s\n", e.what());
      return 3;
    }
  }
  // Reached only when no name matched, since a matching command returns from inside the loop, even
  // when it throws one of the exceptions caught there.
  std::fprintf(stderr, "marrowvale-tool: unknown command %s\n", argv[1]);
  print_usage(stderr);
  return kUsageError;
}
