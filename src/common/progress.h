#pragma once
// The progress lines of the long stages (extraction, exploration, translation) on
// standard error, for whoever runs a stage alone. A caller that reports progress
// in its own words (the install console) quiets them on its thread.
#include <string_view>

namespace mvale {

// Writes `line` and a line feed to standard error, unless quieted on this thread.
void progress_line(std::string_view line);

// Quiets progress_line on the constructing thread while it lives.
class QuietProgress {
 public:
  QuietProgress();
  QuietProgress(const QuietProgress&) = delete;
  QuietProgress& operator=(const QuietProgress&) = delete;
  ~QuietProgress();

 private:
  bool was_quiet_;
};

}  // namespace mvale
