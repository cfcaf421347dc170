/*
 * Holds one table that pairs a faulty script command with the exact text of its refusal. The
 * entries leave out what depends on the user of the table: the header line before the command, and
 * the source and line number before the message. Both users add the header themselves, and the
 * parser's test also builds the message prefix.
 */
#pragma once
// Bad script lines and the refusal each must give, shared by the parser's tests and
// the fuzz target's seeds.
#include <string_view>

namespace mvale::testing_support {

using namespace std::literals;

// A view, unlike a plain C string, has its own length and so can hold a null character inside the
// body.
struct ScriptRefusal {
  std::string_view body;  // one command (two lines for a going-back "at")
  const char* message;
};

// Several entries also fix the order of the parser's checks, so reordering those changes which
// message comes out. Seven words are too many even when the first is no command; "touch down 300
// 200" reports Y although X is out of range too; "press Q 0" reports the count, and "key q
// sideways" the direction, before the unknown button. Commands are matched in lower case, so
// "Jump" is reported as 'jump'. Gains are checked as stored: 1e-60 is above 0 as text but becomes
// 0 as a float. The first body needs its sv suffix, or it would end at the null.
inline constexpr ScriptRefusal kScriptRefusals[] = {
    {"press a\0"sv, "unexpected null character"},
    {"a b c d e f g", "too many arguments"},
    {"press a 1 2 3 4 5", "too many arguments"},
    {"at", "'at' takes 1 argument(s)"},
    {"wait 1 2", "'wait' takes 1 argument(s)"},
    {"line", "'line' takes 1 argument(s)"},
    {"key a", "'key' takes 2 argument(s)"},
    {"lid", "'lid' takes 1 argument(s)"},
    {"mark", "'mark' takes 1 argument(s)"},
    {"drag 1 2 3 4", "'drag' takes 5 argument(s)"},
    {"touch down 1", "'touch' takes 3 argument(s)"},
    {"touch up 1", "'touch' takes 1 argument(s)"},
    {"at 0", "the frame '0' is not a number from 1 to 100000000"},
    {"at 100000001", "the frame '100000001' is not a number from 1 to 100000000"},
    {"at 5\nat 4", "'at 4' goes back from frame 5"},
    {"wait 1000001", "the frame count '1000001' is not a number from 0 to 1000000"},
    {"line 263", "the scanline '263' is not a number from 0 to 262"},
    {"line 1x", "the scanline '1x' is not a number from 0 to 262"},
    {"line 0x", "the scanline '0x' is not a number from 0 to 262"},
    {"line -", "the scanline '-' is not a number from 0 to 262"},
    {"wait 99999999999999999999", "the frame count '99999999999999999999' is not a number from 0 to 1000000"},
    {"tap -1 0", "X '-1' is not a number from 0 to 255"},
    {"tap 0 192", "Y '192' is not a number from 0 to 191"},
    {"tap 0 0 0", "the frame count '0' is not a number from 1 to 100000"},
    {"touch down 300 200", "Y '200' is not a number from 0 to 191"},
    {"drag 0 0 256 0 1", "X '256' is not a number from 0 to 255"},
    {"press q", "'q' is not a button (a b select start right left up down r l x y)"},
    {"press Q 0", "the frame count '0' is not a number from 1 to 100000"},
    {"key q sideways", "'key' is followed by down or up"},
    {"key q down", "'q' is not a button (a b select start right left up down r l x y)"},
    {"press", "'press KEY [frames]'"},
    {"tap 1", "'tap X Y [frames]'"},
    {"touch", "'touch down X Y', 'touch move X Y' or 'touch up'"},
    {"touch left 1 2", "'touch' is followed by down, move or up"},
    {"lid ajar", "'lid open' or 'lid close'"},
    {"clip", "'clip FILE.wav [gain]'"},
    {"blow", "'blow FRAMES [level]'"},
    {"blow 30 abc", "invalid microphone level"},
    {"clip a.wav 0x1p3", "invalid microphone level"},
    {"clip a.wav 0", "the gain of a clip is a number above 0 and up to 8"},
    {"clip a.wav nan", "the gain of a clip is a number above 0 and up to 8"},
    {"clip a.wav 8.5", "the gain of a clip is a number above 0 and up to 8"},
    // Above 0 as written, but 0 as the float the clip is played with.
    {"clip a.wav 0.000000000000000000000000000000000000000000000000001",
     "the gain of a clip is a number above 0 and up to 8"},
    {"blow 30 1.5", "the level of a blow is a number above 0 and up to 1"},
    {"blow 30 1e-60", "the level of a blow is a number above 0 and up to 1"},  // 0 once stored
    {"blow 0", "the frame count '0' is not a number from 1 to 100000"},
    {"mic", "use 'clip FILE.wav [gain]' to play a recording into the microphone, or 'blow FRAMES [level]'"},
    {"VOICE 1 2", "use 'clip FILE.wav [gain]' to play a recording into the microphone, or 'blow FRAMES [level]'"},
    {"Jump", "unknown command 'jump'"},
};

}  // namespace mvale::testing_support
