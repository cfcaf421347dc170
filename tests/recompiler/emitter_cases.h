#pragma once
// The guest code that the emitter tests translate: a table of small cases, laid
// out in one ARM9 and one ARM7 image, and the hand-made Program over them. The
// case writer translates them into a game module; the tests run that module.
#include <memory>
#include <string>
#include <vector>

#include "analysis/explorer.h"
#include "analysis/program.h"
#include "install/image_set.h"

namespace mvale::emitter_cases {

struct Case {
  std::string name;
  bool arm7 = false;
  bool thumb = false;
  // A single instruction translated on its own (test mode), or whole functions.
  bool single = true;
  std::vector<u32> code;            // ARM words, or Thumb halfwords
  size_t instructions = 0;          // code units that are instructions (0: all); the rest is data
  std::vector<u32> entries{0};      // byte offsets of the functions of a sequence case
  std::vector<bool> thumb_entries;  // per entry: the function is Thumb (empty: all in the case's state)
  u32 body_from = 0;                // byte offset where the first function's body starts (below its entry)
  u32 address = 0;                  // filled by the layout
};

// Every case, laid out; `address` set.
const std::vector<Case>& cases();
const Case& find_case(const std::string& name);

// The registers of the self_irq_* cases: a store to each can raise an interrupt for the
// storing CPU, except "none" (DISPCNT), which cannot.
struct SelfRaisingStore {
  const char* kind;
  u32 address;
  u32 width;
};
inline constexpr std::size_t kSelfRaisingStoreCount = 6;
extern const SelfRaisingStore kSelfRaisingStores[kSelfRaisingStoreCount];

// The symbol the module defines for the case's first function.
std::string case_symbol(const Case& c);

// One of the data-processing cases: the opcode, S, and the operand form.
struct DataProcessingForm {
  const char* name;
  u32 operand;  // bits 25 and 11-0 of the word
};
const std::vector<DataProcessingForm>& data_processing_forms();
std::string data_processing_case_name(u32 opcode, bool s, size_t form);
u32 data_processing_word(u32 opcode, bool s, u32 operand);

// The images and the Program over the cases.
struct CaseProgram {
  ImageSet images;
  Explored explored;
  Program program;
};
std::unique_ptr<CaseProgram> build_case_program();

}  // namespace mvale::emitter_cases
