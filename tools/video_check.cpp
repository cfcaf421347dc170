// marrowvale-tool video-check: runs the video cases and the rasteriser checks with a
// renderer, prints one line a case and the counts, and can write each case's screens as PNGs.
#include "video_check.h"

#include <algorithm>
#include <cstdio>
#include <format>
#include <string>

#include "common/command_line.h"
#include "common/failure.h"
#include "common/file.h"
#include "common/png.h"
#include "system/machine.h"
#include "video/frame_road.h"
#include "video/raster_checks.h"
#include "video/rasteriser.h"
#include "video/reference_renderer.h"
#include "video/renderer_callbacks.h"
#include "video/video_cases.h"

namespace mvale {
namespace {

// A case name as a file name: letters and digits kept, every other run one '-'.
std::string file_stem(std::string_view name) {
  std::string out;
  for (char c : name) {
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
  static const std::vector<gx::Polygon> kNoPolygons;
  std::vector<u32> image;
  u64 pages_read[3] = {};
  render_3d(input.polygons != nullptr ? *input.polygons : kNoPolygons, input.render_registers, input, image, pages_read,
            nullptr);
  for (u32& pixel : image) pixel = screen_colour(pixel);
  write_png(path, 256, 192, reinterpret_cast<const u8*>(image.data()));
  std::fprintf(stderr, "image_3d %s: %016llx\n", display_path(path).c_str(),
               static_cast<unsigned long long>(screen_hash(image)));
}

int run_video_check(const std::vector<std::string_view>& args) {
  const Options options = parse_options(args, {"--renderer", "--png-dir"});
  const std::string_view which = options.get("--renderer").empty() ? "reference" : options.get("--renderer");
  Renderer renderer;
  if (which == "reference")
    renderer = cpu_reference_renderer();
  else if (which == "empty")
    renderer = empty_renderer();
  else
    usage_error(std::format("--renderer must be reference or empty, not {}", which));
  const std::filesystem::path png_dir = path_from_utf8(options.get("--png-dir"));
  u64 passed = 0, failed = 0;
  std::vector<std::string> failed_names;
  const CheckFn count = check_counter(&passed, &failed, &failed_names);
  u32 index = 0;
  run_video_cases(renderer, [&](const VideoCaseResult& result) {
    ++index;
    const bool ok = result.failures.empty();
    count(result.name, ok);
    if (ok)
      std::printf("ok: %.*s\n", static_cast<int>(result.name.size()), result.name.data());
    else
      std::printf("FAIL: %.*s: %.*s\n", static_cast<int>(result.name.size()), result.name.data(),
                  static_cast<int>(result.failures.size()), result.failures.data());
    if (png_dir.empty()) return;
    const std::string stem = std::format("{:03}-{}", index, file_stem(result.name));
    const auto write = [&](const std::vector<u32>& screen, const char* which_screen) {
      if (screen.size() != 256 * 192) return;  // nothing to draw of a screen of the wrong size
      write_png(png_dir / std::format("{}_{}.png", stem, which_screen), 256, 192,
                reinterpret_cast<const u8*>(screen.data()));
    };
    write(result.output.top, "top");
    write(result.output.bottom, "bottom");
  });
  video::raster_known_answer_tests(std::string(which), renderer, [&](std::string_view text, bool ok) {
    count(text, ok);
    std::printf("%s: %.*s\n", ok ? "ok" : "FAIL", static_cast<int>(text.size()), text.data());
  });
  std::printf("%llu passed, %llu failed\n", static_cast<unsigned long long>(passed),
              static_cast<unsigned long long>(failed));
  return failed == 0 ? 0 : 1;
}

}  // namespace mvale
