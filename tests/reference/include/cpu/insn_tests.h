#pragma once
// The tables the tests stage generates (tables.cpp), as the reference-CPU harness
// reads them. Compiled into the tests module with the guest ABI headers, and into
// the harness, which finds guest_test_tables() in the loaded module.
#include "cpu/guest.h"

namespace mvale {

struct InsnTest {
  u32 address;
  u32 word;
  u64 form;  // index into the forms
  s32 cpu;   // 9 or 7
  s32 thumb;
  s32 overlay;  // -1: no overlay
  u32 size;
  s32 runtime_bound;
  GuestFn fn;
};

struct FormInfo {
  const char* text;
  s32 cpu;
  s32 thumb;
  u32 reached;
  u32 tests;
  const char* reason;
  s32 probe;
  const char* llvm_source;  // the disassembler's target that gave the text; null: the CPU's own
};

struct FunctionTest {
  u32 address;
  s32 cpu;
  s32 thumb;
  s32 overlay;
  u32 instructions;
  s32 model_differs;
};

struct GuestTestTables {
  const InsnTest* insns;
  u64 insn_count;
  const FormInfo* forms;
  u64 form_count;
  const FunctionTest* functions;
  u64 function_count;
};

MVALE_API const GuestTestTables& guest_test_tables();

}  // namespace mvale
