// HarborSetup's splash on a real display (run under tests/common/xvfb.sh).
#include "launcher/splash.h"

#include <gtest/gtest.h>
#include <stb/stb_image.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <format>
#include <regex>
#include <string>

#include "../common/scratch.h"

namespace fs = std::filesystem;

namespace mvale::launcher {
namespace {

// Opens the splash and checks it from outside the program, through the X server's window tree and
// the pixels of Xvfb's framebuffer. The geometry parsed from xwininfo comes first, because its
// position is the origin for the pixel lookups in the screenshot. The tests share the process
// environment, so the one that removes DISPLAY puts it back. A command that cannot be started
// yields empty output.
std::string output_of(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

struct Geometry {
  int width = 0, height = 0, x = 0, y = 0;
};

// The top-level windows named `title`, from the whole window tree.
std::vector<Geometry> windows_named(const std::string& title) {
  const std::string tree = output_of("xwininfo -root -tree");
  // The first offset pair after the size is relative to the parent window, which for a child of
  // the root is the screen position.
  const std::regex line("\"" + title + "\": \\([^)]*\\)\\s+(\\d+)x(\\d+)\\+(-?\\d+)\\+(-?\\d+)");
  std::vector<Geometry> found;
  for (auto it = std::sregex_iterator(tree.begin(), tree.end(), line); it != std::sregex_iterator(); ++it)
    found.push_back({std::stoi((*it)[1]), std::stoi((*it)[2]), std::stoi((*it)[3]), std::stoi((*it)[4])});
  return found;
}

struct Rgb {
  int r, g, b;
  bool operator==(const Rgb&) const = default;
};

class Screenshot {
 public:
  explicit Screenshot(const fs::path& png) {
    const std::string fb = std::getenv("MVALE_XVFB_FB") ? std::getenv("MVALE_XVFB_FB") : "";
    // Xvfb keeps its framebuffer file in XWD format, so the xwd: prefix lets convert read it
    // directly.
    const std::string command = std::format("/usr/bin/convert 'xwd:{}/Xvfb_screen0' '{}'", fb, png.string());
    // The final 3 forces RGB whatever the PNG holds, which at() relies on; if either step fails,
    // pixels_ stays null.
    if (std::system(command.c_str()) == 0) pixels_ = stbi_load(png.c_str(), &width_, &height_, nullptr, 3);
  }
  // The destructor frees pixels_, so a copy would free it twice.
  Screenshot(const Screenshot&) = delete;
  Screenshot& operator=(const Screenshot&) = delete;
  ~Screenshot() { stbi_image_free(pixels_); }
  bool loaded() const { return pixels_ != nullptr; }
  // Unchecked: needs loaded() and a point inside the image. In a 1280-wide image (2, 1) starts at
  // byte (1280 + 2) * 3 = 3846.
  Rgb at(int x, int y) const {
    const stbi_uc* p =
        pixels_ + (static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) + static_cast<std::size_t>(x)) * 3;
    return {p[0], p[1], p[2]};
  }

 private:
  stbi_uc* pixels_ = nullptr;
  int width_ = 0, height_ = 0;
};

TEST(Splash, NoDisplayNoWindow) {
  // Copied before unsetenv, since getenv's pointer may not survive a change to the environment.
  const std::string display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
  ::unsetenv("DISPLAY");
  Splash splash;
  splash.open();
  EXPECT_FALSE(splash.shown());
  splash.pump();  // harmless without a window
  if (!display.empty()) ::setenv("DISPLAY", display.c_str(), 1);
}

TEST(Splash, ACentredFramedWindowWithTheSentence) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under tests/common/xvfb.sh";
  Splash splash;
  splash.open();
  ASSERT_TRUE(splash.shown());
  for (int i = 0; i < 3; ++i) splash.pump();

  // Xvfb tells SDL no DPI: scale 1.
  const std::vector<Geometry> found = windows_named(kSplashTitle);
  ASSERT_EQ(found.size(), 1u) << output_of("xwininfo -root -tree");
  const Geometry g = found[0];
  EXPECT_EQ(g.width, 360);
  EXPECT_EQ(g.height, 96);
  EXPECT_EQ(g.x, (1280 - 360) / 2);
  EXPECT_EQ(g.y, (1024 - 96) / 2);

  const char* shots = std::getenv("MVALE_TEST_SHOTS");
  const fs::path png = (shots ? fs::path(shots) : testing_support::scratch_root()) / "splash.png";
  const Screenshot shot(png);
  ASSERT_TRUE(shot.loaded()) << png;
  const Rgb frame{195, 178, 146}, background{251, 248, 240};
  for (const auto& [x, y] : {std::pair{0, 0}, {359, 0}, {0, 95}, {359, 95}, {180, 0}, {0, 48}})
    EXPECT_EQ(shot.at(g.x + x, g.y + y), frame) << x << "," << y;
  // One pixel in from two corners is already background, so the frame is one pixel thick there.
  for (const auto& [x, y] : {std::pair{1, 1}, {358, 94}, {10, 48}, {349, 48}, {180, 5}, {180, 90}})
    EXPECT_EQ(shot.at(g.x + x, g.y + y), background) << x << "," << y;
  // The sentence: dark pixels of the text colour, one line, centred both ways.
  const Rgb text{73, 56, 32};
  // The bounds start inverted, so the first differing pixel sets all four; with none, right - left
  // is -361 and the width check fails.
  int left = 360, right = -1, top = 96, bottom = -1, nearest = 255;  // to the text colour, by the worst channel
  // Skips the frame, which also differs from the background and would stretch the box to the
  // window's edges.
  for (int y = 1; y < 95; ++y) {
    for (int x = 1; x < 359; ++x) {
      const Rgb c = shot.at(g.x + x, g.y + y);
      // For example (75, 56, 33) differs by 2, 0 and 1, so its distance is 2.
      nearest = std::min(nearest, std::max({std::abs(c.r - text.r), std::abs(c.g - text.g), std::abs(c.b - text.b)}));
      // Partly blended edge pixels count towards the box too.
      if (c == background) continue;
      left = std::min(left, x), right = std::max(right, x), top = std::min(top, y), bottom = std::max(bottom, y);
    }
  }
  // Blending may round a fully covered pixel by a step or two.
  EXPECT_LE(nearest, 3) << "no fully covered pixel of the text colour";
  EXPECT_NEAR((left + right) / 2.0, 180.0, 3.0) << left << ".." << right;
  EXPECT_NEAR((top + bottom) / 2.0, 48.0, 4.0) << top << ".." << bottom;
  EXPECT_GT(right - left, 180) << "shorter than the sentence at 16 px";
  EXPECT_LT(right - left, 300);
  EXPECT_LT(bottom - top, 24) << "more than one line";

  splash.close();
  // Asks the X server, so the window must really be gone.
  EXPECT_TRUE(windows_named(kSplashTitle).empty()) << output_of("xwininfo -root -tree");
}

}  // namespace
}  // namespace mvale::launcher
