// Times the fixture cartridge's kernels three ways on the same input: the checksum
// kernel (tests/cartridge/common/kernel.c), one dependency chain with no calls and no
// I/O, and the records kernel (records_kernel.c), bound by throughput: loads and
// stores through records, branches on them, calls and a jump table. The ways:
// translated (the fixture's game module), on the reference CPU (the Unicorn engine
// as an ARM946, watching nothing), and the same C compiled for this host with the
// game module's optimisation flags. Each kernel's two copies, ARM and Thumb, are
// timed; every run's result must agree with the host's.
//   bench-kernel [--game FOLDER] [--symbols FILE] [--length BYTES] [--rounds N] [--repeat N] [--runs]
// FOLDER is a game folder with data/local and the built module (the fixture's by
// default); FILE the cartridge's symbols.tsv, which gives the kernels' addresses. The
// three ways take turns; times are the thread's CPU time; the best times, their ratios
// and the ratio of the medians are printed, and with --runs every run's three times on
// stderr.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "common/command_line.h"
#include "common/failure.h"
#include "common/file.h"
#include "common/tsv.h"
#include "cpu/dispatch.h"
#include "host/clock.h"
#include "install/image_set.h"
#include "reference/binding_stand_ins.h"
#include "reference/reference_cpu.h"
#include "setup/module.h"

// The cartridge's kernels compiled for this host under their _native names (see CMakeLists.txt).
#include "kernel.h"

namespace mvale {
namespace {

using namespace reference;

struct Settings {
  std::filesystem::path game = MVALE_BINARY_DIR "/tests/fixture_game";
  std::filesystem::path symbols = MVALE_BINARY_DIR "/tests/cartridge/out/manifest/symbols.tsv";
  u32 length = 4096;
  u32 rounds = 256;
  u32 repeat = 5;
  bool runs = false;  // each run's times on stderr
};

Settings parse(int argc, char** argv) {
  Settings o;
  const OptionValues given = parse_option_values(
      arguments(argc, argv), {"--game", "--symbols", "--length", "--rounds", "--repeat"}, {"--runs"});
  if (!given.get("--game").empty()) o.game = path_from_utf8(given.get("--game"));
  if (!given.get("--symbols").empty()) o.symbols = path_from_utf8(given.get("--symbols"));
  o.length = static_cast<u32>(given.number("--length", o.length, 0xFFFFFFFF));
  o.rounds = static_cast<u32>(given.number("--rounds", o.rounds, 0xFFFFFFFF));
  o.repeat = static_cast<u32>(given.number("--repeat", o.repeat, 0xFFFFFFFF));
  o.runs = !given.get("--runs").empty();
  // The input lies in the harness's data window, below the stack at its top.
  if (o.length == 0 || o.length > kWindowSize - 0x100) fail("--length must be 1 to {}", kWindowSize - 0x100);
  if (o.repeat == 0) fail("--repeat must be at least 1");
  return o;
}

u32 symbol_address(const TsvTable& symbols, std::string_view name) {
  const int cpu = tsv_column(symbols, "cpu"), address = tsv_column(symbols, "address"),
            symbol = tsv_column(symbols, "name");
  if (cpu < 0 || address < 0 || symbol < 0) fail("the symbols table lacks the cpu, address or name column");
  for (const auto& row : symbols.rows) {
    if (row.size() > size_t(symbol) && row[size_t(cpu)] == "arm9" && row[size_t(symbol)] == name)
      return static_cast<u32>(parse_number("0x" + row[size_t(address)]));
  }
  fail("the symbols table has no arm9 symbol {}", name);
}

// One call of `run` in milliseconds of this thread's CPU time: on a shared machine a run
// that waits while other processes take the core would otherwise count their time too.
// `run` returns the result, which must be `expected`.
template <typename Run>
double run_ms(u32 expected, const char* what, Run run) {
  const double start = host::thread_cpu_seconds();
  const u32 got = run();
  const double ms = (host::thread_cpu_seconds() - start) * 1e3;
  if (got != expected) fail("{} gave 0x{:08x}, the host's copy 0x{:08x}", what, got, expected);
  return ms;
}

double best_of(std::vector<double> ms) { return *std::min_element(ms.begin(), ms.end()); }
double median_of(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  return ms.size() % 2 == 1 ? ms[ms.size() / 2] : (ms[ms.size() / 2 - 1] + ms[ms.size() / 2]) / 2;
}

// The kernel's arguments: the data at the window's start, its length (or count) and the rounds.
CpuSnapshot input_state(const std::vector<u8>& data, u32 length, u32 rounds) {
  CpuSnapshot s;
  s.window.assign(kWindowSize, 0);
  std::copy(data.begin(), data.end(), s.window.begin());
  s.r[0] = kWindow;
  s.r[1] = length;
  s.r[2] = rounds;
  s.r[13] = s.bank_sp[bank_index(kModeSys)] = kWindow + kWindowSize - 0x40;
  s.r[14] = s.bank_lr[bank_index(kModeSys)] = kReturnSentinel;
  s.cpsr = kModeSys | kCpsrI | kCpsrF;
  return s;
}

u32 run_translated(GuestFn fn, Cpu cpu, const CpuSnapshot& input) {
  static Context c;
  load_context(c, cpu, input);
  u32 next = 0;
  if (!run_guarded(fn, c, next)) fail("{}", stopped_text());
  if ((next & ~1u) != kReturnSentinel) fail("the translation returned to 0x{:08x}", next);
  return c.r[0];
}

u32 run_reference(Reference& cpu, u32 address, bool thumb, const CpuSnapshot& input) {
  CpuSnapshot s = input;
  std::string error;
  if (!cpu.run_function(address, thumb, s, error, 0))
    fail("the reference did not return: {}", error.empty() ? "it stopped elsewhere" : error);
  return s.r[0];
}

int run(const Settings& o) {
  const TsvTable symbols = read_tsv(o.symbols);
  const auto memory = map_translated_memory();
  Reference unicorn(Cpu::arm9, Watch::nothing);
  for (const ProgramImage& image : read_images(o.game / "data" / "local").images) {
    if (image.cpu != Cpu::arm9 || image.overlay >= 0) continue;
    std::memcpy(host_at(Cpu::arm9, image.base), image.bytes.data(), image.bytes.size());
    unicorn.write_code(image.base, image.bytes);
  }
  const GuestTables* tables = setup::load_module(o.game);
  tables_install(tables);

  std::vector<u8> data(o.length);
  std::mt19937 rng(0x6b65726e);
  for (u8& b : data) b = static_cast<u8>(rng());
  // Records in their ranges: positions on the field, small speeds, every kind.
  std::vector<KernelBody> bodies(std::max<u32>(1, o.length / sizeof(KernelBody)));
  for (KernelBody& b : bodies) {
    b.x = static_cast<int>(rng() % 4097);
    b.y = static_cast<int>(rng() % 3073);
    b.vx = static_cast<int>(rng() % 129) - 64;
    b.vy = static_cast<int>(rng() % 129) - 64;
    b.kind = static_cast<unsigned short>(rng() % 8);
    b.life = static_cast<unsigned short>(1 + rng() % 64);
    b.flags = 0;
  }
  std::vector<u8> records(bodies.size() * sizeof(KernelBody));
  std::memcpy(records.data(), bodies.data(), records.size());
  const u32 count = static_cast<u32>(bodies.size());

  struct Kernel {
    const char* label;
    const char* symbol;
    bool thumb;
    CpuSnapshot input;
    std::function<u32()> native;
  };
  std::vector<KernelBody> scratch;
  const Kernel kernels[] = {
      {"checksum arm", "kernel_checksum_arm", false, input_state(data, o.length, o.rounds),
       [&] { return kernel_checksum_native(data.data(), o.length, o.rounds); }},
      {"checksum thumb", "kernel_checksum_thumb", true, input_state(data, o.length, o.rounds),
       [&] { return kernel_checksum_native(data.data(), o.length, o.rounds); }},
      // The records change as the kernel runs: every run starts from the same ones.
      {"records arm", "kernel_records_arm", false, input_state(records, count, o.rounds),
       [&] {
         scratch = bodies;
         return kernel_records_native(scratch.data(), count, o.rounds);
       }},
      {"records thumb", "kernel_records_thumb", true, input_state(records, count, o.rounds),
       [&] {
         scratch = bodies;
         return kernel_records_native(scratch.data(), count, o.rounds);
       }},
  };

  std::printf("checksum kernel over %u bytes, records kernel over %u records; %u rounds; %u runs each, by turns\n",
              o.length, count, o.rounds, o.repeat);
  std::printf("%-15s %14s %14s %14s %18s %19s %18s\n", "kernel", "translated ms", "unicorn ms", "native ms",
              "translated/native", "unicorn/translated", "median tr./native");
  for (const Kernel& k : kernels) {
    const u32 address = symbol_address(symbols, k.symbol);
    const GuestFn fn = dispatch_lookup(tables->arm9, address | (k.thumb ? 1 : 0));
    if (fn == nullptr) fail("the module has no translated function at 0x{:08x} ({})", address, k.symbol);

    const u32 expected = k.native();
    // The three ways by turns, so that a slow spell of the machine meets all three alike.
    std::vector<double> native, translated, reference;
    for (u32 i = 0; i < o.repeat; ++i) {
      native.push_back(run_ms(expected, "the host's copy", k.native));
      translated.push_back(run_ms(expected, "the translation", [&] { return run_translated(fn, Cpu::arm9, k.input); }));
      reference.push_back(
          run_ms(expected, "the reference", [&] { return run_reference(unicorn, address, k.thumb, k.input); }));
      if (o.runs)
        std::fprintf(stderr, "%s\t%u\t%.4f\t%.4f\t%.4f\n", k.label, i, native.back(), translated.back(),
                     reference.back());
    }
    std::printf("%-15s %14.3f %14.3f %14.3f %18.2f %19.2f %18.2f\n", k.label, best_of(translated), best_of(reference),
                best_of(native), best_of(translated) / best_of(native), best_of(reference) / best_of(translated),
                median_of(translated) / median_of(native));
  }
  return 0;
}

}  // namespace
}  // namespace mvale

int main(int argc, char** argv) {
  try {
    return mvale::run(mvale::parse(argc, argv));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "error: %s\n", e.what());
    return 2;
  }
}
