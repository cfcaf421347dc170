/*
 * Checks that wrap_lines breaks long lines at spaces, keeps existing line breaks and blank lines,
 * and leaves a word longer than the width whole.
 */
#include "host_ui/message_box.h"

#include <gtest/gtest.h>

namespace mvale {
namespace {

TEST(MessageBox, LongLinesBreakAtSpaces) {
  EXPECT_EQ(wrap_lines("short\n\nlines stay", 10), "short\n\nlines stay");
  // The path is exactly 20 characters long: a line may fill the width completely.
  EXPECT_EQ(wrap_lines("the game module /a/very/long/path.so could not be loaded", 20),
            "the game module\n/a/very/long/path.so\ncould not be loaded");
  EXPECT_EQ(wrap_lines("one /unbreakable/word/longer/than/the/width end", 10),
            "one\n/unbreakable/word/longer/than/the/width\nend");
}

}  // namespace
}  // namespace mvale
