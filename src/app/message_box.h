#pragma once
#include <string>

namespace mvale {

// A modal error box when a display is there to show it; nothing otherwise (the
// caller has written the same text to standard error).
void show_error_box(const std::string& title, const std::string& text);

}  // namespace mvale
