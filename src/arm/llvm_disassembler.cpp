/*
 * Loads LLVM's C disassembler at run time, turns the bytes of one ARM or Thumb instruction into
 * text, and reduces that text to a form that ignores which low registers and numbers it holds. One
 * process-wide function table is filled on first use and shared by every handle, while each handle
 * owns its own LLVM contexts. A handle must be opened successfully before llvm_disassemble, which
 * calls through the handle's library pointer directly. The text helpers need no handle:
 * normalise_disassembly_text splits the text, strips the condition, then rewrites the operands
 * from left to right.
 */
#include "arm/llvm_disassembler.h"

#include <array>
#include <cctype>
#include <mutex>

#include "arm/encodings.h"
#include "common/failure.h"
#include "host/dynamic_library.h"

namespace mvale {
namespace {

using CreateDisasmCpu = void* (*)(const char* triple, const char* cpu, void* info, int tag_type, void* op_info,
                                  void* symbol_lookup);
using DisasmInstruction = size_t (*)(void* context, u8* bytes, u64 size, u64 pc, char* out, size_t out_size);
using DisasmDispose = void (*)(void* context);
using Initialize = void (*)();

// A null handle means no usable library was found. When it is set, all four pointers are, and they
// stay valid because the library is not closed after a successful load.
struct LlvmLibrary {
  void* handle = nullptr;
  CreateDisasmCpu create = nullptr;
  DisasmInstruction disassemble = nullptr;
  DisasmDispose dispose = nullptr;
};

// Debian's fixed locations only; nothing from the environment steers the search.
constexpr std::array<const char*, 2> kLibraryPaths = {
    "/usr/lib/x86_64-linux-gnu/libLLVM.so.19.1",
    "/usr/lib/llvm-19/lib/libLLVM.so.19.1",
};

// The search runs once per process, under call_once. A failed search also counts as done, so later
// calls get the same empty table and do not look again.
const LlvmLibrary& llvm_library() {
  static LlvmLibrary library;
  static std::once_flag once;
  std::call_once(once, [] {
    for (const char* path : kLibraryPaths) {
      std::string error;
      void* handle = host::open_library(path, error);
      if (!handle) continue;
      auto symbol = [&](const char* name) { return host::find_symbol(handle, name, error); };
      void* create = symbol("LLVMCreateDisasmCPU");
      void* disassemble = symbol("LLVMDisasmInstruction");
      void* dispose = symbol("LLVMDisasmDispose");
      void* init_info = symbol("LLVMInitializeARMTargetInfo");
      void* init_mc = symbol("LLVMInitializeARMTargetMC");
      void* init_disassembler = symbol("LLVMInitializeARMDisassembler");
      // All six symbols or nothing: a partial library is closed and the next path tried, so the
      // table never holds a mix of null and valid pointers.
      if (!create || !disassemble || !dispose || !init_info || !init_mc || !init_disassembler) {
        host::close_library(handle);
        continue;
      }
      // The ARM target must be registered before any context is created, since LLVM looks the
      // triple up among the registered targets and returns null when it finds none.
      reinterpret_cast<Initialize>(init_info)();
      reinterpret_cast<Initialize>(init_mc)();
      reinterpret_cast<Initialize>(init_disassembler)();
      library.handle = handle;
      library.create = reinterpret_cast<CreateDisasmCpu>(create);
      library.disassemble = reinterpret_cast<DisasmInstruction>(disassemble);
      library.dispose = reinterpret_cast<DisasmDispose>(dispose);
      return;
    }
  });
  return library;
}

[[noreturn]] void fail_not_found() {
  fail("LLVM-C with the ARM disassembler was not found; install Clang/LLVM and put its bin directory on PATH");
}

// MUL, MLA, UMULL, UMLAL, SMULL and SMLAL: the multiplies of ARMv4T and ARMv5TE (not ARMv6's UMAAL and MLS).
bool is_pre_v6_multiply(ByteSpan bytes) {
  if (bytes.size() < 4) return false;
  const u32 word = u32{bytes[0]} | u32{bytes[1]} << 8 | u32{bytes[2]} << 16 | u32{bytes[3]} << 24;
  const u32 op = (word >> 21) & 7;
  // The mask leaves out the condition, so conditional multiplies match too. MUL r0, r1, r2 is
  // 0xE0000291: masked it gives 0x90, and op is 0. UMAAL has op 2 and MLS op 3.
  return (word & 0x0F0000F0) == 0x00000090 && op != 2 && op != 3;
}

bool is_word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Indexed by the condition field, so the index must be below al (14). LLVM prints hs and lo for cs
// and cc.
constexpr std::array<std::string_view, 14> kConditionNames = {"eq", "ne", "hs", "lo", "mi", "pl", "vs",
                                                              "vc", "hi", "ls", "ge", "lt", "gt", "le"};

}  // namespace

LlvmDisassembler::LlvmDisassembler(LlvmDisassembler&& other) noexcept
    : context(other.context), library(other.library), multiply_context(other.multiply_context) {
  // Each context has one owner; clearing the source keeps its destructor from disposing of them a
  // second time.
  other.context = nullptr;
  other.library = nullptr;
  other.multiply_context = nullptr;
}

LlvmDisassembler& LlvmDisassembler::operator=(LlvmDisassembler&& other) noexcept {
  // Without this test a self-assignment would dispose of the very contexts it is about to keep.
  if (this != &other) {
    release();
    context = other.context;
    library = other.library;
    multiply_context = other.multiply_context;
    other.context = nullptr;
    other.library = nullptr;
    other.multiply_context = nullptr;
  }
  return *this;
}

LlvmDisassembler::~LlvmDisassembler() { release(); }

// Disposes of the contexts but leaves the shared library loaded. Clearing the fields makes a
// repeated call do nothing.
void LlvmDisassembler::release() {
  if (context && library) static_cast<const LlvmLibrary*>(library)->dispose(context);
  if (multiply_context && library) static_cast<const LlvmLibrary*>(library)->dispose(multiply_context);
  context = nullptr;
  multiply_context = nullptr;
  library = nullptr;
}

void open_llvm_disassembler(LlvmDisassembler& handle, bool armv5, bool thumb) {
  handle.release();
  const LlvmLibrary& library = llvm_library();
  if (!library.handle) fail_not_found();
  const char* triple = armv5 ? (thumb ? "thumbv5te-none-eabi" : "armv5te-none-eabi")
                             : (thumb ? "thumbv4t-none-eabi" : "armv4t-none-eabi");
  const char* cpu = armv5 ? "arm946e-s" : "arm7tdmi";
  void* context = library.create(triple, cpu, nullptr, 0, nullptr, nullptr);
  if (!context) fail_not_found();
  // Stored before the second context is created, so that if that step fails the handle already
  // owns this one and release can dispose of it.
  handle.context = context;
  handle.library = const_cast<LlvmLibrary*>(&library);
  // Only ARM handles get the second context, because is_pre_v6_multiply tests the ARM word layout.
  // A Thumb handle keeps it null, which turns the retry off.
  if (!thumb) {
    handle.multiply_context = library.create("armv6-none-eabi", "arm1136j-s", nullptr, 0, nullptr, nullptr);
    if (!handle.multiply_context) fail_not_found();
  }
}

std::string_view llvm_source_name(LlvmSource source) { return source == LlvmSource::armv6 ? "armv6" : ""; }

// Returns the number of bytes decoded, or 0 with empty text when nothing was decoded.
size_t llvm_disassemble(LlvmDisassembler& handle, ByteSpan bytes, u32 address, std::string& text, LlvmSource* source) {
  text.clear();
  if (source) *source = LlvmSource::own_target;
  const auto* library = static_cast<const LlvmLibrary*>(handle.library);
  char buffer[256] = {};
  size_t size =
      library->disassemble(handle.context, const_cast<u8*>(bytes.data()), bytes.size(), address, buffer, sizeof buffer);
  // The retry is limited to the old multiplies because an ARMv6 context also accepts instructions
  // that the handle's own target does not have.
  if (size == 0 && handle.multiply_context && is_pre_v6_multiply(bytes)) {
    size = library->disassemble(handle.multiply_context, const_cast<u8*>(bytes.data()), bytes.size(), address, buffer,
                                sizeof buffer);
    if (size && source) *source = LlvmSource::armv6;
  }
  if (size) text = buffer;
  return size;
}

// Both results are views into the caller's text, which must outlive them. "\tldr\tr0, [pc, #4] @
// note" gives "ldr" and "r0, [pc, #4]".
std::pair<std::string_view, std::string_view> split_disassembly_text(std::string_view text) {
  if (const size_t at = text.find('@'); at != std::string_view::npos) text = text.substr(0, at);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  size_t j = i;
  while (j < text.size() && text[j] != ' ' && text[j] != '\t') ++j;
  const std::string_view mnemonic = text.substr(i, j - i);
  while (j < text.size() && (text[j] == ' ' || text[j] == '\t')) ++j;
  return {mnemonic, text.substr(j)};
}

std::string strip_condition_suffix(std::string_view mnemonic, u8 condition, bool& removed) {
  removed = false;
  // The condition comes from the caller, not from the spelling, so an unconditional "teq" is not
  // cut down to "t".
  if (condition >= mvale::condition::al) return std::string(mnemonic);
  // The suffix sits before any width qualifier: "bne.w" with ne splits into "bne" and ".w" and
  // comes back as "b.w".
  const size_t dot = mnemonic.find('.');
  std::string_view stem = mnemonic.substr(0, dot);
  const std::string_view qualifier = dot == std::string_view::npos ? std::string_view{} : mnemonic.substr(dot);
  auto try_remove = [&](std::string_view name) {
    if (!removed && stem.ends_with(name)) {
      stem.remove_suffix(name.size());
      removed = true;
    }
  };
  try_remove(kConditionNames[condition]);
  if (condition == mvale::condition::cs) try_remove("cs");
  if (condition == mvale::condition::cc) try_remove("cc");
  return std::string(stem) + std::string(qualifier);
}

namespace {

// An immediate: "#" for its digits and sign.
size_t skip_immediate(std::string_view operands, size_t i) {
  ++i;
  if (i < operands.size() && operands[i] == '-') ++i;
  // Stops on the delimiter without consuming it, so the caller still copies the "]" or "," that
  // follows.
  while (i < operands.size() && operands[i] != ' ' && operands[i] != '!' && operands[i] != ',' && operands[i] != ']' &&
         operands[i] != '}')
    ++i;
  return i;
}

// A register list: "{list" with the special registers it holds.
size_t append_register_list(std::string_view operands, size_t i, std::string& form) {
  // Expects i at the opening brace. "{r4, r5, lr}" becomes "{list,lr}"; a list with no closing
  // brace runs to the end of the operands.
  size_t end = operands.find('}', i);
  if (end == std::string_view::npos) end = operands.size();
  const std::string_view list = operands.substr(i + 1, end - i - 1);
  form += "{list";
  for (const std::string_view name : {"sp", "lr", "pc"}) {
    if (list.find(name) != std::string_view::npos) {
      form += ',';
      form += name;
    }
  }
  form += '}';
  return end < operands.size() ? end + 1 : end;
}

// r0..r12 are one general register "r"; other words stay.
bool is_low_register(std::string_view word) {
  // The length and digit tests come before stoi, which would throw on a word such as "rx".
  return word.size() >= 2 && word.size() <= 3 && word[0] == 'r' && std::isdigit(static_cast<unsigned char>(word[1])) &&
         (word.size() == 2 || std::isdigit(static_cast<unsigned char>(word[2]))) &&
         std::stoi(std::string(word.substr(1))) < 13;
}

}  // namespace

// "ldrne r0, [r1, #4]" with condition ne becomes "ldr<c> r, [r, #]". Text without a mnemonic gives
// an empty string.
std::string normalise_disassembly_text(std::string_view text, u8 condition) {
  const auto [mnemonic, operands] = split_disassembly_text(text);
  if (mnemonic.empty()) return {};
  bool removed = false;
  std::string form = strip_condition_suffix(mnemonic, condition, removed);
  // The marker keeps a conditional instruction distinct from its unconditional form.
  if (removed) form += "<c>";
  if (operands.empty()) return form;
  form += ' ';
  size_t i = 0;
  while (i < operands.size()) {
    const char c = operands[i];
    if (c == '#') {
      form += '#';
      i = skip_immediate(operands, i);
    } else if (c == '{') {
      i = append_register_list(operands, i, form);
    } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
      // Takes the whole word at once, so the digits of a name such as "p15" are not mistaken for a
      // number.
      size_t j = i;
      while (j < operands.size() && is_word_char(operands[j])) ++j;
      const std::string_view word = operands.substr(i, j - i);
      if (is_low_register(word)) {
        form += 'r';
      } else {
        form += word;
      }
      i = j;
    } else if (std::isdigit(static_cast<unsigned char>(c))) {
      while (i < operands.size() && is_word_char(operands[i])) ++i;
      // A bare number, hexadecimal letters included, gets the same mark as one written with "#".
      form += '#';
    } else {
      form += c;
      ++i;
    }
  }
  return form;
}

}  // namespace mvale
