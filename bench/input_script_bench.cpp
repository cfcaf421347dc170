// Parse time of the input script parser at its two limits: a 16 MiB script of
// ordinary commands, and one short script that expands to 2,097,152 events.
#include <chrono>
#include <cstdio>
#include <string>

#include "system/input_script.h"

namespace {

void measure(const char* what, const std::string& text) {
  double best = 1e9;
  std::size_t states = 0;
  for (int round = 0; round < 3; ++round) {
    auto start = std::chrono::steady_clock::now();
    mvale::InputScript script = mvale::parse_input_script(text, what);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    best = std::min(best, seconds);
    states = script.events.size();
  }
  std::printf("%-28s %10zu bytes %9zu states %8.1f ms %8.1f MB/s\n", what, text.size(), states, best * 1e3,
              static_cast<double>(text.size()) / best / 1e6);
}

}  // namespace

int main() {
  std::string big = "mvale-input-script 1\n";
  const std::string pair = "press a 2\nwait 3   # then the next\n";
  while (big.size() + pair.size() <= mvale::kInputScriptMaxBytes) big += pair;
  measure("16 MiB of commands", big);

  std::string expanded = "mvale-input-script 1\n";
  for (int i = 0; i < 32; ++i) expanded += "at " + std::to_string(1 + i * 70'000) + "\ndrag 0 0 255 191 65534\n";
  measure("2,097,152 expanded events", expanded);
  return 0;
}
