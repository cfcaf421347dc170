// marrowvale-tool video-check: runs the video cases and the rasteriser checks with a
// renderer, prints one line a case and the counts, and can write each case's screens as PNGs.
#include "video_check.h"

#include <algorithm>
#include <cstdio>
#include <format>
#include <memory>
#include <string>
#include <utility>

#include "common/command_line.h"
#include "common/failure.h"
#include "common/file.h"
#include "common/png.h"
#include "system/frame_road.h"
#include "system/machine.h"
#include "video/frame_comparison.h"
#include "video/gpu_composer.h"
#include "video/raster_checks.h"
#include "video/rasteriser.h"
#include "video/reference_renderer.h"
#include "video/renderer_callbacks.h"
#include "video/video_cases.h"

namespace mvale {
namespace {

// A case name as a file name: letters and digits kept, every other run one '-'.
std::string file_stem(std::string_view name) {
  // Each run of other characters leaves one dash, none at the start because `out` is still empty,
  // and none at the end once the trailing one is popped. "(BG 0: flip)" gives "BG-0-flip". A name
  // with no letters or digits gives an empty string.
  std::string out;
  for (char c : name) {
    // The ranges are spelled out, so the result does not depend on the locale, and the bytes of a
    // non-ASCII letter count as separators.
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (keep)
      out += c;
    else if (!out.empty() && out.back() != '-')
      out += '-';
  }
  while (!out.empty() && out.back() == '-') out.pop_back();
  return out.substr(0, 80);
}

}  // namespace

void write_last_image_3d(Machine& m, const std::filesystem::path& path) {
  if (m.video == nullptr) fail("--image-3d: the run tracked no frames");
  const video::FrameInput& input = *m.video->input;
  // Stands in when the frame input has no polygon list, so render_3d still gets a valid reference.
  static const std::vector<gx::Polygon> kNoPolygons;
  std::vector<u32> image;
  u64 pages_read[3] = {};
  render_3d(input.polygons != nullptr ? *input.polygons : kNoPolygons, input.render_registers, input, image, pages_read,
            nullptr);
  // Converted in place before both uses, so the printed hash covers the same pixel values as the
  // PNG.
  for (u32& pixel : image) pixel = screen_colour(pixel);
  write_png(path, 256, 192, reinterpret_cast<const u8*>(image.data()));
  std::fprintf(stderr, "image_3d %s: %016llx\n", display_path(path).c_str(),
               static_cast<unsigned long long>(screen_hash(image)));
}

namespace {

// A renderer held to the reference as it renders: the last difference, or the
// failure it threw, waits in `pending` for the check that asked for the frame.
struct ComparedRenderer {
  Renderer renderer;
  bool compare = false;
  // Shared rather than held by value, so a copy of this object kept by a callee writes to the same
  // string that take() reads on the original. It also lets the const call operator append.
  std::shared_ptr<std::string> pending = std::make_shared<std::string>();

  void operator()(const video::FrameInput& input, video::FrameOutput& output) const {
    try {
      renderer(input, output);
    } catch (const Failure& failure) {
      // The renderer may have thrown halfway through, so whatever it had drawn is dropped and the
      // caller gets an empty output. Only Failure is handled here; other exceptions pass through.
      output = video::FrameOutput{};
      *pending += std::format("the renderer failed: {}; ", failure.what());
      return;
    }
    if (!compare) return;
    video::FrameOutput reference;
    render_reference_frame(input, reference);
    const FrameDifference difference = compare_frames(reference, output);
    // Appended, not assigned, since one check may render several frames before take() is called.
    if (difference.differs())
      *pending += std::format("differs from the reference: {}; ", describe_difference(difference));
  }
  // Emptying the string as it is read keeps one check's messages from being charged to the next.
  std::string take() const { return std::exchange(*pending, std::string()); }
};

}  // namespace

int run_video_check(const std::vector<std::string_view>& args) {
  const OptionValues options =
      parse_option_values(args, {"--renderer", "--png-dir", "--scale", "--cases"}, {"--compare"});
  const std::string_view which = options.get("--renderer").empty() ? "reference" : options.get("--renderer");
  const std::string_view cases = options.get("--cases").empty() ? "all" : options.get("--cases");
  if (cases != "2d" && cases != "raster" && cases != "all")
    usage_error(std::format("--cases must be 2d, raster or all, not {}", cases));
  const u64 scale = options.number("--scale", 1);
  if (scale < 1 || scale > 4) usage_error("--scale wants 1 to 4");
  // The 2D cases draw no polygons: they compare at any scale.
  if (!options.get("--compare").empty() && scale > 1 && cases != "2d") usage_error(kCompareAtScale1Only);
  // Declared before `renderer` so that it is destroyed after it: the GPU callback is built from a
  // reference to this composer.
  std::unique_ptr<GpuComposer> composer;
  ComparedRenderer renderer;
  renderer.compare = !options.get("--compare").empty();
  if (which == "reference") {
    renderer.renderer = cpu_reference_renderer();
  } else if (which == "empty") {
    renderer.renderer = empty_renderer();
  } else if (which == "gpu") {
    // Only this branch passes the scale on; the reference and empty renderers are created without
    // it.
    composer = create_gpu_composer(
        {.validation = false, .max_scale = static_cast<u32>(scale), .scale = static_cast<u32>(scale)});
    renderer.renderer = gpu_renderer(*composer);
  } else {
    usage_error(std::format("--renderer must be reference, empty or gpu, not {}", which));
  }
  const std::filesystem::path png_dir = path_from_utf8(options.get("--png-dir"));
  u64 passed = 0, failed = 0;
  std::vector<std::string> failed_names;
  const CheckFn count = check_counter(&passed, &failed, &failed_names);
  const auto report = [&](std::string_view name, bool ok, const std::string& failures) {
    // Any failure text overrides a passing `ok`, so a check that passed by its own measure still
    // fails if the renderer differed or threw.
    ok = ok && failures.empty();
    count(name, ok);
    if (ok)
      std::printf("ok: %.*s\n", static_cast<int>(name.size()), name.data());
    else if (failures.empty())
      std::printf("FAIL: %.*s\n", static_cast<int>(name.size()), name.data());
    else
      std::printf("FAIL: %.*s: %s\n", static_cast<int>(name.size()), name.data(), failures.c_str());
  };
  u32 index = 0;
  if (cases != "raster")
    run_video_cases(renderer, [&](const VideoCaseResult& result) {
      ++index;
      // Passes true because the text alone decides here: the case's own failures, followed by what
      // the renderer left pending.
      report(result.name, true, std::string(result.failures) + renderer.take());
      if (png_dir.empty()) return;
      // The running number keeps files apart when two names reduce to the same stem; case 7 starts
      // with "007-".
      const std::string stem = std::format("{:03}-{}", index, file_stem(result.name));
      const auto write = [&](const std::vector<u32>& screen, const char* which_screen) {
        if (screen.size() != kScreenPixels) return;  // nothing to draw of a screen of the wrong size
        write_png(png_dir / std::format("{}_{}.png", stem, which_screen), 256, 192,
                  reinterpret_cast<const u8*>(screen.data()));
      };
      write(result.output.top, "top");
      write(result.output.bottom, "bottom");
    });
  if (cases != "2d")
    video::raster_known_answer_tests(std::string(which), renderer,
                                     [&](std::string_view text, bool ok) { report(text, ok, renderer.take()); });
  std::printf("%llu passed, %llu failed\n", static_cast<unsigned long long>(passed),
              static_cast<unsigned long long>(failed));
  return failed == 0 ? 0 : 1;
}

}  // namespace mvale
