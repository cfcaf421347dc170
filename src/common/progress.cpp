/*
 * Writes progress lines to standard error under a per-thread quiet flag that nested QuietProgress
 * objects save and restore in turn.
 */
#include "common/progress.h"

#include <cstdio>
#include <string>

namespace mvale {
namespace {

thread_local bool t_quiet = false;

}  // namespace

void progress_line(std::string_view line) {
  if (t_quiet) return;
  std::string text(line);
  text += '\n';
  std::fputs(text.c_str(), stderr);
}

QuietProgress::QuietProgress() : was_quiet_(t_quiet) { t_quiet = true; }

QuietProgress::~QuietProgress() { t_quiet = was_quiet_; }

}  // namespace mvale
