#pragma once
// A video snapshot: one folder holding everything the display of one frame was
// composed from (registers at this and the previous VBlank, the write log between,
// VRAM as the visible lines began, the palette and OAM versions, the 3D list and
// registers, the geometry streams, the DMA log and the decoded video state), with a
// manifest of every file's size, SHA-256 and meaning, so that a renderer outside the
// machine rebuilds the frame without a CPU.
#include <string>
#include <vector>

#include "common/types.h"

namespace mvale {

class Machine;
struct RunRecorder;

struct SnapshotFile {
  std::string name;
  std::string what;
  Bytes bytes;
};

inline constexpr u32 kSnapshotVersion = 3;
inline constexpr u32 kSnapshotStateSize = 80;

// Appends a file holding a copy of `size` bytes at `data` (nothing is read for 0).
void add_snapshot_file(std::vector<SnapshotFile>& files, std::string name, std::string what, const void* data,
                       std::size_t size);
// Writes the snapshot of the current frame into the recorder's snapshot folder, as
// "frame_{:06}_{tag}", and appends its record; throws on any failure.
void write_snapshot(Machine& m, RunRecorder& r, const std::string& tag);

}  // namespace mvale
