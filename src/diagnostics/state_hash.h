#pragma once
// State hashes: 64-bit, unkeyed, non-cryptographic hashes of the guest memory
// regions and of every device's register state, one row a VBlank, so that two runs of
// one build show the first frame in which they part and, by the column, where. The
// devices mix their own state with common/state_mix.h.
#include <string>
#include <vector>

#include "common/state_mix.h"
#include "common/types.h"

namespace mvale {

class Machine;
struct RunRecorder;

struct StateHashRow {
  u64 frame = 0;
  u64 virtual_cycle = 0;
  u64 main_ram = 0;
  u64 shared_wram = 0;
  u64 arm7_wram = 0;
  u64 vram = 0;
  u64 palette = 0;
  u64 oam = 0;
  u64 io = 0;
  u64 all = 0;
};

// A region of whole 64-bit words (a tail shorter than a word is not read).
u64 region_hash(ByteSpan bytes);
u64 io_state_hash(const Machine& m);
StateHashRow state_hash_row(const Machine& m);

inline constexpr const char* kStateHashHeader =
    "frame\tvirtual_cycle\tmain_ram\tshared_wram\tarm7_wram\tvram\tpalette\toam\tio\tall\n";
std::string format_state_hash_row(const StateHashRow& row);
// state_hashes.tsv in the report folder, when hashes were on and a row exists; throws.
void write_state_hashes(const RunRecorder& r);
// SHA-256 of every row's `all` as 16 hex digits, back to back, in lowercase hex.
std::string state_hash_series_sha256(const std::vector<StateHashRow>& rows);

}  // namespace mvale
