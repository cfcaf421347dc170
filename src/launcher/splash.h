#pragma once
// The small window HarborSetup shows while it unpacks, so that a player who started
// it from a file manager sees that something happens. Only where a display is;
// a splash that cannot show is no error.
#include <memory>

struct SDL_Window;
struct SDL_Surface;

namespace mvale::launcher {

inline constexpr char kSplashTitle[] = "Harbor Setup";
inline constexpr char kSplashFont[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

class Splash {
 public:
  Splash() = default;
  Splash(const Splash&) = delete;
  Splash& operator=(const Splash&) = delete;
  ~Splash() { close(); }

  // Shows the splash when DISPLAY or WAYLAND_DISPLAY is set and SDL can open a
  // window there; otherwise nothing.
  void open();
  // Takes the window's events and draws it again (called between pieces of work).
  void pump();
  // The window goes, and SDL with it. Again does nothing.
  void close();
  bool shown() const { return window_ != nullptr; }

 private:
  void draw();

  SDL_Window* window_ = nullptr;
  SDL_Surface* text_ = nullptr;  // the sentence, rendered once, blended over the fill
};

}  // namespace mvale::launcher
