#pragma once
// The fixture cartridge's input log held against the input script that drove the run: every
// change of the script in order with its value, none before its frame and none more than a
// given number of frames after it, and nothing the script does not explain.
#include <filesystem>
#include <format>
#include <string>
#include <vector>

#include "common/file.h"
#include "common/types.h"
#include "system/input_script.h"

namespace mvale::test {

struct InputLogEntry {
  u32 frame = 0;    // the frame the ARM9 read it in, by its VBlank count
  u32 buttons = 0;  // KEYINPUT | EXTKEYIN << 16
  u32 pixel = 0;    // x | y << 16
};

// The log of a main-RAM dump, found by the manifest's names of the "input" region.
inline std::vector<InputLogEntry> read_input_log(const std::filesystem::path& ram,
                                                 const std::filesystem::path& results_tsv) {
  const Bytes text = read_file(results_tsv, 1 << 20);
  u32 count_at = 0, entries_at = 0;
  std::string all(text.begin(), text.end());
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t end = all.find('\n', start);
    if (end == std::string::npos) end = all.size();
    const std::string line = all.substr(start, end - start);
    start = end + 1;
    if (line.starts_with("input\tcount\t")) count_at = static_cast<u32>(std::stoul(line.substr(12, 8), nullptr, 16));
    if (line.starts_with("input\tentries\t"))
      entries_at = static_cast<u32>(std::stoul(line.substr(14, 8), nullptr, 16));
  }
  const Bytes memory = read_file(ram, 1 << 23);
  auto word = [&](u32 address) {
    const u32 at = address - 0x02000000;
    return u32{memory.at(at)} | u32{memory.at(at + 1)} << 8 | u32{memory.at(at + 2)} << 16 |
           u32{memory.at(at + 3)} << 24;
  };
  std::vector<InputLogEntry> log(word(count_at));
  for (u32 i = 0; i < log.size(); i++)
    log[i] = {word(entries_at + 12 * i), word(entries_at + 12 * i + 4), word(entries_at + 12 * i + 8)};
  return log;
}

// The words of one field of the results block, found by its region and name.
inline std::vector<u32> result_words(const std::filesystem::path& ram, const std::filesystem::path& results_tsv,
                                     const std::string& region, const std::string& name) {
  const Bytes text = read_file(results_tsv, 1 << 20);
  const std::string all(text.begin(), text.end());
  const std::string head = region + "\t" + name + "\t";
  const std::size_t at = all.find("\n" + head);
  if (at == std::string::npos) return {};
  const std::size_t start = at + 1 + head.size();
  const u32 address = static_cast<u32>(std::stoul(all.substr(start, 8), nullptr, 16));
  const u32 words = static_cast<u32>(std::stoul(all.substr(start + 9)));
  const Bytes memory = read_file(ram, 1 << 23);
  std::vector<u32> out;
  for (u32 i = 0; i < words; i++) {
    const u32 o = address - 0x02000000 + 4 * i;
    out.push_back(u32{memory.at(o)} | u32{memory.at(o + 1)} << 8 | u32{memory.at(o + 2)} << 16 |
                  u32{memory.at(o + 3)} << 24);
  }
  return out;
}

struct InputLogState {
  u16 keys = 0x3FF;  // active low
  u8 ext = 3;        // X and Y, active low
  bool lid = false;
  bool pen = false;
  u32 pixel = 0;  // compared only with the pen down

  bool operator==(const InputLogState& o) const {
    return keys == o.keys && ext == o.ext && lid == o.lid && pen == o.pen && (!pen || pixel == o.pixel);
  }
};

inline InputLogState log_state(const InputLogEntry& e) {
  const u32 ext = e.buttons >> 16;
  return {static_cast<u16>(e.buttons & 0x3FF), static_cast<u8>(ext & 3), (ext & 0x80) != 0, (ext & 0x40) == 0, e.pixel};
}

inline InputLogState script_state(const ScriptState& s) {
  return {s.keys, s.ext_keys, s.lid_closed != 0, s.pen_down != 0, u32{s.x} | u32{s.y} << 16};
}

inline std::string describe(const InputLogState& s) {
  return std::format("keys {:03x} ext {} lid {} pen {} at {},{}", s.keys, s.ext, s.lid, s.pen, s.pixel & 0xFFFF,
                     s.pixel >> 16);
}

// Between two states the game may see one half done: each part as before or as after.
inline bool between(const InputLogState& s, const InputLogState& a, const InputLogState& b) {
  const bool keys = ((s.keys ^ a.keys) & (s.keys ^ b.keys)) == 0;
  const bool ext = ((s.ext ^ a.ext) & (s.ext ^ b.ext)) == 0;
  const bool lid = s.lid == a.lid || s.lid == b.lid;
  const bool pen = s.pen == a.pen || s.pen == b.pen;
  const bool pixel = !s.pen || (a.pen && s.pixel == a.pixel) || (b.pen && s.pixel == b.pixel);
  return keys && ext && lid && pen && pixel;
}

// The ARM9 counts VBlanks from its second frame on: its frames are one behind the script's.
inline constexpr u32 kLogFrameOffset = 1;

// Problems, empty when the log holds the script: each change reached at a frame from its
// own to `late` frames after it.
inline std::vector<std::string> hold_log_to_script(const std::vector<InputLogEntry>& log, const InputScript& script,
                                                   u64 late) {
  std::vector<std::string> problems;
  InputLogState previous;
  std::size_t at = 0;
  if (log.empty()) return {"the input log is empty"};
  for (const ScriptState& e : script.events) {
    const InputLogState target = script_state(e);
    if (target == previous) continue;
    std::size_t k = at;
    while (k < log.size() && !(log_state(log[k]) == target)) {
      if (!between(log_state(log[k]), previous, target)) {
        problems.push_back(std::format("frame {}: the log holds {}, which lies between {} and {} of frame {}",
                                       log[k].frame + kLogFrameOffset, describe(log_state(log[k])), describe(previous),
                                       describe(target), e.frame));
        return problems;
      }
      k++;
    }
    if (k == log.size()) {
      problems.push_back(std::format("the change of frame {} to {} is not in the log", e.frame, describe(target)));
      return problems;
    }
    const u64 seen = u64{log[k].frame} + kLogFrameOffset;
    if (seen < e.frame || seen > e.frame + late)
      problems.push_back(
          std::format("the change of frame {} to {} reached the game at frame {}", e.frame, describe(target), seen));
    previous = target;
    at = k;
  }
  for (std::size_t k = at + 1; k < log.size(); k++)
    problems.push_back(std::format("frame {}: the log holds {} after the script's last change",
                                   log[k].frame + kLogFrameOffset, describe(log_state(log[k]))));
  return problems;
}

}  // namespace mvale::test
