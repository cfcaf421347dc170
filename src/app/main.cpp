// marrowvale: the game program.
#include "app/process_entry.h"
#include "gpu/composer.h"

int main(int argc, char** argv) {
  mvale::install_gpu_composer();
  return mvale::game_main(argc, argv);
}
