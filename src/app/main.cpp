// marrowvale: the game program.
#include "app/process_entry.h"

int main(int argc, char** argv) { return mvale::game_main(argc, argv); }
