// The state hashes: the mixing step's rules for regions and spans, the row's columns
// on a machine, the file's lines and the series digest.
#include "diagnostics/state_hash.h"

#include <gtest/gtest.h>

#include <regex>

#include "../common/test_support.h"
#include "common/bytes.h"
#include "common/file.h"
#include "common/sha256.h"
#include "recorded_machine.h"
#include "system/wifi.h"

namespace mvale {
namespace {

using testing_support::RecordedMachineTest;

TEST(StateHash, AZeroRegionHashesByItsLength) {
  const Bytes zeros(64, 0);
  // One 8-byte word against two. Mixing a zero word must still change the hash, or blank regions
  // of different sizes would look the same; the empty region differs too, as it mixes nothing but
  // the closing value.
  const u64 eight = region_hash(ByteSpan(zeros).first(8));
  const u64 sixteen = region_hash(ByteSpan(zeros).first(16));
  EXPECT_NE(eight, sixteen);
  EXPECT_NE(region_hash({}), eight);
  // Two words mixed, then the closing 0.
  EXPECT_EQ(sixteen, state_mix(state_mix(state_mix(kStateHashStart, 0), 0), 0));
}

TEST(StateHash, ASpanEndsWithItsTailAndLengthInTheTopByte) {
  struct Case {
    std::size_t size;
    u64 last;  // the final mixed value
  };
  // 4208 bytes: 526 words and a last value of 0x70 << 56; 1024: 0; 7 bytes: one value.
  for (const Case& c : {Case{4208, u64{0x70} << 56}, Case{1024, 0}, Case{7, 0x0706050403020100ull | u64{7} << 56},
                        Case{9, 0x08 | u64{9} << 56}}) {
    Bytes bytes(c.size, 0);
    // The fill puts 0 to 6 in the first seven bytes and leaves the rest zero. At size 7 these are
    // the whole tail; at the larger sizes they fall within the first full word.
    for (std::size_t i = 0; i < c.size && i < 7; ++i) bytes[i] = static_cast<u8>(i);
    // The ninth byte is the one byte after the full word, so the final value is 0x08 with the
    // length 9 in its top byte.
    if (c.size == 9) bytes[8] = 8;
    StateMix span;
    span.span(bytes.data(), bytes.size());
    StateMix manual;
    // Only full words are mixed here, none at size 7. The final value then carries the remaining
    // bytes and the low byte of the length: 4208 is 0x1070, which leaves 0x70, and 1024 is 0x400,
    // which leaves 0.
    for (std::size_t i = 0; i + 8 <= c.size; i += 8) manual.value(load_u64(bytes, i));
    manual.value(c.last);
    EXPECT_EQ(span.h, manual.h) << c.size;
  }
}

class StateHashRows : public RecordedMachineTest {};

TEST_F(StateHashRows, AnItcmChangeMovesOnlyAll) {
  Machine& m = *machine;
  const StateHashRow before = state_hash_row(m);
  // Flipping a bit changes the byte whatever it held before. ITCM has no column of its own, so a
  // change there would go unseen if the last column were merely a mix of the others.
  m.ds_memory->host()[kDsItcm + 100] ^= 1;
  const StateHashRow after = state_hash_row(m);
  EXPECT_NE(before.all, after.all);
  EXPECT_EQ(before.main_ram, after.main_ram);
  EXPECT_EQ(before.shared_wram, after.shared_wram);
  EXPECT_EQ(before.arm7_wram, after.arm7_wram);
  EXPECT_EQ(before.vram, after.vram);
  EXPECT_EQ(before.palette, after.palette);
  EXPECT_EQ(before.oam, after.oam);
  EXPECT_EQ(before.io, after.io);
}

TEST_F(StateHashRows, EachColumnFollowsItsPartOfTheMachine) {
  Machine& m = *machine;
  const StateHashRow base = state_hash_row(m);
  // The last byte of the 4 MiB of main RAM, so a hash that stops short of the end fails here.
  m.ds_memory->host()[kDsMainRam + 0x3FFFFF] = 1;
  StateHashRow r = state_hash_row(m);
  EXPECT_NE(r.main_ram, base.main_ram);
  EXPECT_EQ(r.io, base.io);
  // The RAM change stays in place, so this row is compared with r and not with base; otherwise two
  // changes would be mixed up.
  m.keypad.keyinput = 0x03FE;
  const StateHashRow keyed = state_hash_row(m);
  EXPECT_NE(keyed.io, r.io);
  EXPECT_EQ(keyed.main_ram, r.main_ram);
  // A timer's event sequence number is no state of the machine.
  m.timers.timer[Cpu::arm7][3].sequence = 77;
  EXPECT_EQ(state_hash_row(m).io, keyed.io);
  // Another field of the same timer does move the hash, which shows that the timer is hashed and
  // the sequence number alone is left out.
  m.timers.timer[Cpu::arm7][3].reload = 1;
  EXPECT_NE(state_hash_row(m).io, keyed.io);
  // Hashing only reads: the same machine hashes the same twice.
  EXPECT_EQ(io_state_hash(m), io_state_hash(m));
}

TEST_F(StateHashRows, TheWirelessStateHashesAlikeBeforeAndAfterItIsMade) {
  Machine& m = *machine;
  // The test needs a machine whose wireless state does not exist yet; otherwise the two hashes
  // below would compare like with like.
  ASSERT_EQ(m.wifi, nullptr);
  const u64 before = io_state_hash(m);
  W(m);
  EXPECT_EQ(io_state_hash(m), before);
  // One changed byte of wireless RAM must show, so the equality above does not come from leaving
  // the wireless state out of the hash.
  W(m).ram[5] = 1;
  EXPECT_NE(io_state_hash(m), before);
}

// 0xABC shows the zero padding and the lower case, the value of all ones shows the full width. The
// frame and the cycle are not padded.
TEST(StateHash, ARowIsDecimalThenSixteenHexDigitsAHash) {
  StateHashRow row{.frame = 7,
                   .virtual_cycle = 3921330,
                   .main_ram = 1,
                   .shared_wram = 0xABC,
                   .arm7_wram = 0xFFFFFFFFFFFFFFFFull,
                   .vram = 0,
                   .palette = 2,
                   .oam = 3,
                   .io = 4,
                   .all = 5};
  const std::string line = format_state_hash_row(row);
  EXPECT_EQ(line,
            "7\t3921330\t0000000000000001\t0000000000000abc\tffffffffffffffff\t0000000000000000\t0000000000000002\t"
            "0000000000000003\t0000000000000004\t0000000000000005\n");
  // regex_match has to fit the whole line, so extra columns or a missing line break would fail.
  EXPECT_TRUE(std::regex_match(line, std::regex("[0-9]+\t[0-9]+(\t[0-9a-f]{16}){8}\n")));
}

TEST(StateHash, TheSeriesDigestIsOverTheAllColumnsText) {
  std::vector<StateHashRow> rows(2);
  rows[0].all = 0x1234;
  rows[1].all = 0xFEDCBA9876543210ull;
  // The digest runs over the hexadecimal text, not the binary values: 0x1234 enters as
  // 0000000000001234, and the next row follows without a separator.
  EXPECT_EQ(state_hash_series_sha256(rows), to_hex(sha256(bytes_of("0000000000001234fedcba9876543210"))));
  EXPECT_EQ(state_hash_series_sha256({}), to_hex(sha256({})));
}

TEST_F(StateHashRows, NoFileWithoutTheSwitchOrWithoutARow) {
  // The subfolder does not exist yet, so checking for it shows that a refused write does not even
  // create the folder.
  const std::filesystem::path folder = testing_support::fresh_folder() / "reports";
  RunRecorder& r = recorder;
  r.report_folder = folder;
  r.state_hash_rows.push_back({});
  write_state_hashes(recorder);  // the switch is off
  EXPECT_FALSE(std::filesystem::exists(folder));
  r.hash_states = true;
  // Now the switch is on but the list is empty. Both conditions are needed, and the third call,
  // with both met, creates the folder and the file.
  r.state_hash_rows.clear();
  write_state_hashes(recorder);
  EXPECT_FALSE(std::filesystem::exists(folder));
  r.state_hash_rows.push_back(state_hash_row(*machine));
  write_state_hashes(recorder);
  const Bytes text = read_file(folder / "state_hashes.tsv", 1 << 20);
  const std::string expected = std::string(kStateHashHeader) + format_state_hash_row(r.state_hash_rows[0]);
  EXPECT_EQ(std::string(text.begin(), text.end()), expected);
}

}  // namespace
}  // namespace mvale
