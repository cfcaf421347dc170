// A compute-bound routine built from one C file three ways: ARM and Thumb code in
// the ARM9 program, and host code for the benchmark that times the translation.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// The CRC-32 (bit by bit) of `length` bytes at `data`, run `rounds` times over,
// mixed with their FNV-1a hash. No calls, no I/O, no division.
unsigned kernel_checksum_arm(const unsigned char* data, unsigned length, unsigned rounds);
unsigned kernel_checksum_thumb(const unsigned char* data, unsigned length, unsigned rounds);
unsigned kernel_checksum_native(const unsigned char* data, unsigned length, unsigned rounds);

#ifdef __cplusplus
}
#endif
