// Prints the decoder's throughput (instructions per second over every halfword
// and word of an extracted game's code images) and the time of the whole analysis:
// exploration and function bodies. Usage: bench-analysis GAME_FOLDER (extracted by
// `marrowvale-tool extract`).
#include <cstdio>
#include <exception>
#include <filesystem>

#include "analysis/code_analysis.h"
#include "analysis/program.h"
#include "common/file.h"
#include "common/system_info.h"
#include "host/clock.h"

// Takes two separate measurements on one extracted game folder. The first reads the code images
// and runs the bare decoder over them, ARM and then Thumb; the second has analyse_code start again
// from the folder's paths and builds function bodies from its result. A wrong argument count exits
// with 2, an exception from either part with 1.
int main(int argc, char** argv) {
  using namespace mvale;
  if (argc != 2) {
    std::fputs("usage: bench-analysis GAME_FOLDER\n", stderr);
    return 2;
  }
  try {
    const InstallPaths paths = install_paths(path_from_utf8(argv[1]));

    const ImageSet images = read_images(paths.local_data_folder);
    for (const bool thumb : {false, true}) {
      double best = 0;
      u64 count = 0, undefined = 0;
      // The fastest of three rounds is reported. The counters restart each round, so the printed
      // totals describe one pass, not three.
      for (int round = 0; round < 3; ++round) {
        count = undefined = 0;
        const s64 start = host_now_ns();
        DecodedInstruction d;
        for (const ProgramImage& image : images.images) {
          if (image.kind == ImageKind::data) continue;
          const u32 step = thumb ? 2 : 4;
          // Testing offset + step keeps a partial instruction at the end from being decoded: with
          // 10 bytes and a step of 4, offsets 0 and 4 run and 8 does not.
          for (u32 offset = 0; offset + step <= image.size; offset += step) {
            decode_instruction(d, image.bytes, image.base, image.base + offset, thumb, image.cpu == Cpu::arm9);
            undefined += d.flow == FlowKind::undefined;
            ++count;
          }
        }
        const double rate = static_cast<double>(count) / host::seconds_since(start);
        if (rate > best) best = rate;
      }
      std::printf("decode %-5s %12.0f instructions/s  (%llu decoded, %llu undefined)\n", thumb ? "thumb" : "arm", best,
                  static_cast<unsigned long long>(count), static_cast<unsigned long long>(undefined));
    }

    // Both figures count from this one start, so the total includes exploration, and their
    // difference is the time spent on function bodies.
    const s64 start = host_now_ns();
    const CodeAnalysis analysis = analyse_code(paths);
    const double explored = host::seconds_since(start);
    const Program program = build_function_bodies(analysis.images, analysis.explored);
    const double total = host::seconds_since(start);
    u64 instructions = 0;
    for (const auto& per_image : analysis.explored.instructions) instructions += per_image.size();
    std::printf("analysis %.3f s (exploration %.3f s, %u iterations), %zu functions, %llu instructions\n", total,
                explored, analysis.explored.iterations, program.functions.size(),
                static_cast<unsigned long long>(instructions));
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench-analysis: %s\n", e.what());
    return 1;
  }
}
