#pragma once
// Address-space reservations, shared memory and its views. These functions report
// errno and never throw; the callers name what failed.
#include <cstdint>
#include <string>

#include "host/file.h"

namespace mvale::host {

enum class Access { none, read, read_write };

inline constexpr std::uint64_t kPageSize = 0x1000;

// Reserves `size` bytes of inaccessible address space at exactly `base`, never
// elsewhere and never over an existing mapping. 0, or the errno.
int reserve_at(std::uint64_t base, std::uint64_t size);

// Gives a whole reservation back to the system. 0, or the errno.
int release_reservation(std::uint64_t base, std::uint64_t size);

// Turns [address, address + size) inside a reservation back into reserved,
// inaccessible space, dropping whatever view was mapped there. The range stays
// taken, so no other allocation of the process can land in the hole.
int clear_to_reserved(std::uint64_t address, std::uint64_t size);

// Anonymous shared memory of `size` bytes, zero-filled (memfd). Invalid on
// failure, errno set.
FileDescriptor create_shared_memory(const char* name, std::uint64_t size);

// Maps [offset, offset + size) of a shared-memory descriptor wherever the system
// likes; null with errno set on failure.
void* map_shared(int fd, std::uint64_t offset, std::uint64_t size, Access access);

// Maps [offset, offset + size) of a shared-memory descriptor at exactly `address`,
// replacing what was there (a part of a reservation). 0, or the errno.
int map_shared_at(std::uint64_t address, int fd, std::uint64_t offset, std::uint64_t size, Access access);

// Unmaps a mapping made by map_shared. 0, or the errno.
int unmap(void* address, std::uint64_t size);

// Changes the access of mapped pages. 0, or the errno.
int protect(std::uint64_t address, std::uint64_t size, Access access);

// The first mapping of the process that overlaps [base, base + size), from
// /proc/self/maps; found is false when there is none or the table is unreadable.
struct Occupant {
  bool found = false;
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
  std::string perms;  // "rw-p", "---p", "r--s"...
  std::string path;   // "" for anonymous memory
};
Occupant find_occupant(std::uint64_t base, std::uint64_t size);

// Parses the text of a /proc/<pid>/maps file; exposed for tests.
Occupant find_occupant_in(const std::string& maps_text, std::uint64_t base, std::uint64_t size);

}  // namespace mvale::host
