#pragma once
// LLVM's ARM disassembler, opened at run time when the host has it: a reference
// beside our own decoder, never a replacement. Also the text processing that
// turns one line of disassembly into an instruction form.
#include <string>
#include <string_view>
#include <utility>

#include "common/types.h"

namespace mvale {

struct LlvmDisassembler {
  void* context = nullptr;
  void* library = nullptr;
  // ARM state before ARMv6: LLVM keeps the multiplies of those CPUs as code-generation
  // pseudos and decodes none of them, so an ARMv6 context decodes those words.
  void* multiply_context = nullptr;

  LlvmDisassembler() = default;
  LlvmDisassembler(const LlvmDisassembler&) = delete;
  LlvmDisassembler& operator=(const LlvmDisassembler&) = delete;
  LlvmDisassembler(LlvmDisassembler&& other) noexcept;
  LlvmDisassembler& operator=(LlvmDisassembler&& other) noexcept;
  ~LlvmDisassembler();
  void release();
};

// ARMv5TE (the ARM946E-S) or ARMv4T (the ARM7TDMI), in ARM or Thumb state.
// Throws Failure when no disassembler is available.
void open_llvm_disassembler(LlvmDisassembler& handle, bool armv5, bool thumb);

// Which target answered: the CPU's own, or ARMv6 for an ARM-state multiply the own target
// does not decode (the encodings are the same on every ARM CPU).
enum class LlvmSource : u8 { own_target, armv6 };

// The name the tables give a source; empty for the CPU's own target, which they leave unnamed.
std::string_view llvm_source_name(LlvmSource source);

// Nonzero when an instruction was decoded; `text` is then LLVM's line and `source`, when
// given, the target that decoded it.
size_t llvm_disassemble(LlvmDisassembler& handle, ByteSpan bytes, u32 address, std::string& text,
                        LlvmSource* source = nullptr);

std::pair<std::string_view, std::string_view> split_disassembly_text(std::string_view text);
std::string strip_condition_suffix(std::string_view mnemonic, u8 condition, bool& removed);
std::string normalise_disassembly_text(std::string_view text, u8 condition);

}  // namespace mvale
