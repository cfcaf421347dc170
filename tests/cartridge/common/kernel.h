// Compute-bound routines built from one C file each, several ways: ARM (and Thumb)
// code in the ARM9 program, and host code for the benchmark that times the translation.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// The CRC-32 (bit by bit) of `length` bytes at `data`, run `rounds` times over,
// mixed with their FNV-1a hash. No calls, no I/O, no division.
unsigned kernel_checksum_arm(const unsigned char* data, unsigned length, unsigned rounds);
unsigned kernel_checksum_thumb(const unsigned char* data, unsigned length, unsigned rounds);
unsigned kernel_checksum_native(const unsigned char* data, unsigned length, unsigned rounds);

// One record of the records kernel: the same layout on the DS and on the host.
struct KernelBody {
  int x, y, vx, vy;
  unsigned short kind, life;
  unsigned flags;
};

// `rounds` steps of `count` records: a switch over each one's kind (a jump table),
// loads and stores of its fields, branches on them and calls of a small helper;
// returns a hash of the fields it leaves.
unsigned kernel_records_arm(struct KernelBody* bodies, unsigned count, unsigned rounds);
unsigned kernel_records_thumb(struct KernelBody* bodies, unsigned count, unsigned rounds);
unsigned kernel_records_native(struct KernelBody* bodies, unsigned count, unsigned rounds);

#ifdef __cplusplus
}
#endif
