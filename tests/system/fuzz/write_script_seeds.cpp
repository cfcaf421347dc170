// Writes the fuzz target's seeds: each refusal of the parser's table as a script of
// its own, and scripts that use every command.
#include <cstdio>
#include <filesystem>
#include <format>
#include <string>

#include "../input_script_cases.h"
#include "common/failure.h"
#include "common/file.h"

// Returns 2 for wrong arguments and 1 when a file can't be written.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: write-script-seeds FOLDER\n");
    return 2;
  }
  try {
    std::filesystem::path folder = argv[1];
    // The table's bodies carry no header. Without it the parser would refuse the first line and
    // never reach the command that the seed is for.
    const std::string header = "mvale-input-script 1\n";
    int n = 0;
    // Files are numbered in table order from refusal_00.txt, so an entry put in the middle renames
    // those after it. Building the string from the view keeps an embedded null.
    for (const auto& refusal : mvale::testing_support::kScriptRefusals)
      mvale::write_text_file(folder / std::format("refusal_{:02}.txt", n++), header + std::string(refusal.body) + "\n");
    mvale::write_text_file(folder / "every_command.txt",
                           header +
                               "# every command\nat 10\npress a 5\npress x 2\nkey l down\nkey r up\nline 100\n"
                               "tap 100 50 4\nwait 3\ndrag 0 0 255 191 6\ntouch down 1 2\ntouch move 3 4\ntouch up\n"
                               "lid close\nlid open\nblow 30 0.5\nclip Voice.wav 2\nmark end\n");
    // Covers CRLF line ends, an upper-case header and a hexadecimal number.
    mvale::write_text_file(folder / "crlf.txt", "MVALE-INPUT-SCRIPT 1\r\npress START\r\nwait 0x10\r\n");
  } catch (const mvale::Failure& failure) {
    std::fprintf(stderr, "error: %s\n", failure.what());
    return 1;
  }
  return 0;
}
