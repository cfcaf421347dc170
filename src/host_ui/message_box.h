#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace mvale {

// A modal error box when a display is there to show it; nothing otherwise (the
// caller has written the same text to standard error).
void show_error_box(const std::string& title, const std::string& text);

// The text with each line longer than `width` bytes broken at its last space
// before the width (a word longer than the width stays whole): message boxes
// do not wrap, and a long path would run off the screen.
std::string wrap_lines(std::string_view text, std::size_t width);

}  // namespace mvale
