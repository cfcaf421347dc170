#include "app/game.h"

#include <cstdio>

namespace mvale {

int run_game(const InstallPaths& paths, const Options& options) {
  // The game window and its threads are not part of this build yet.
  std::fputs("marrowvale: the game module is loaded and checked, but the game window is not built yet.\n", stderr);
  return 3;
}

}  // namespace mvale
