#include "kernel.h"
#include "shapes.h"

void shape_wait_line(u32 line);

static u32 expected_thumb(u32 value) {
  static const u32 constants[4] = {0x12345678u, 0x9ABCDEF0u, 0x0F0F0F0Fu, 0x00FF00FFu};
  u32 acc = 0;
  for (u32 i = 0; i < 4; i++) acc = (acc ^ ((constants[i] + value) << 3)) + 0x10203040u;
  return acc;
}

// Reads IE by halves through a computed address; the halves must make the word.
__attribute__((noinline)) static u32 interrupt_enable_halves(u32 count) {
  u32 ok = 1;
  for (u32 i = 0; i < count; i += 2) {
    const u32 address = 0x04000210 + 2 * i;
    if ((REG16(address) | (u32)REG16(address + 2) << 16) != REG32(address)) ok = 0;
  }
  return ok;
}

u32 run_shapes(void) {
  u32 ok = 0;
  if (shape_add_pc_compare(3) == 13 && shape_add_pc_compare(5) == 0) ok |= 1u << 0;
  if (shape_ldr_pc_guarded(1) == 21 && shape_ldr_pc_guarded(3) == 0) ok |= 1u << 1;
  if (shape_add_pc_range(7) == 32 && shape_add_pc_range(4) == 0 && shape_add_pc_range(9) == 0) ok |= 1u << 2;
  if (shape_unrolled(1) == 3) ok |= 1u << 3;
  if (shape_dsp() == 31) ok |= 1u << 4;
  // 1*2+1, 2*3+1; the direct call makes the table's first target an entry
  if (shape_table_call(1) == 3 && shape_table_call(2) == 7 && shape_plus_one(0) == 1) ok |= 1u << 5;
  if (shape_swi() == ((14u << 4) + 2)) ok |= 1u << 6;
  if (shape_thumb(5) == expected_thumb(5)) ok |= 1u << 7;
  if (shape_interwork(2) == 7) ok |= 1u << 8;
  shape_wait_line(100);
  ok |= 1u << 9;
  if (interrupt_enable_halves(2)) ok |= 1u << 10;
  if (shape_add_pc_below(3) == 43 && shape_add_pc_below(4) == 0) ok |= 1u << 11;
  if (shape_explicit_return(5) == 11) ok |= 1u << 12;
  // The benchmark's kernel in both states, called directly so that both are function entries.
  static const unsigned char kernel_input[8] = {'m', 'a', 'r', 'r', 'o', 'w', 0, 0xFF};
  if (kernel_checksum_arm(kernel_input, 8, 3) == kernel_checksum_thumb(kernel_input, 8, 3)) ok |= 1u << 13;
  // The records kernel, against the value its host copy gives for the same records.
  struct KernelBody bodies[4] = {
      {100, 200, 7, -3, 0, 1, 0}, {4090, 3070, 9, 5, 3, 2, 0}, {5, 10, -8, -20, 5, 0, 0}, {0, 0, 1, 1, 2, 0, 0}};
  if (kernel_records_arm(bodies, 4, 6) == 0xc3a67935u) ok |= 1u << 14;
  struct KernelBody thumb_bodies[4] = {
      {100, 200, 7, -3, 0, 1, 0}, {4090, 3070, 9, 5, 3, 2, 0}, {5, 10, -8, -20, 5, 0, 0}, {0, 0, 1, 1, 2, 0, 0}};
  if (kernel_records_thumb(thumb_bodies, 4, 6) == 0xc3a67935u) ok |= 1u << 15;
  return ok;
}
