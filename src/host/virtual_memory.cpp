/*
 * Wraps mmap and its relatives for reserving address ranges, placing shared memory in them and
 * finding out what occupies a range. A range is first taken by reserve_at; map_shared_at then lays
 * views over parts of it, and clear_to_reserved turns such parts back into inaccessible space. The
 * same memory can also be mapped elsewhere with map_shared. When a reservation fails,
 * find_occupant reads the process's own map table and find_occupant_in searches its text for an
 * overlap.
 */
#include "host/virtual_memory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string_view>
#include <system_error>

namespace mvale::host {
namespace {

int prot_of(Access access) {
  switch (access) {
    case Access::none: return PROT_NONE;
    case Access::read: return PROT_READ;
    case Access::read_write: return PROT_READ | PROT_WRITE;
  }
  return PROT_NONE;
}

void* as_pointer(std::uint64_t address) { return reinterpret_cast<void*>(static_cast<std::uintptr_t>(address)); }

// The whole text must be hexadecimal digits: 7f00 gives 0x7f00, while 7f00x stops before its end
// and is refused, as is an empty text.
bool parse_hex(std::string_view text, std::uint64_t& value) {
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  const auto [stop, error] = std::from_chars(begin, end, value, 16);
  return error == std::errc{} && stop == end;
}

}  // namespace

int reserve_at(std::uint64_t base, std::uint64_t size) {
  void* got = ::mmap(as_pointer(base), size, PROT_NONE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
  if (got == MAP_FAILED) return errno;
  if (got != as_pointer(base)) {
    // A kernel without MAP_FIXED_NOREPLACE treats the address as a hint.
    ::munmap(got, size);
    // The same error a kernel that knows the flag gives for a range already taken, so callers see
    // one code for both.
    return EEXIST;
  }
  return 0;
}

int release_reservation(std::uint64_t base, std::uint64_t size) {
  return ::munmap(as_pointer(base), size) == 0 ? 0 : errno;
}

int clear_to_reserved(std::uint64_t address, std::uint64_t size) {
  // MAP_FIXED replaces the old mapping in a single call; unmapping first would open a gap in which
  // another thread's mapping could land.
  void* got =
      ::mmap(as_pointer(address), size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED, -1, 0);
  return got == MAP_FAILED ? errno : 0;
}

FileDescriptor create_shared_memory(const char* name, std::uint64_t size) {
  FileDescriptor fd(::memfd_create(name, MFD_CLOEXEC));
  if (!fd.valid()) return fd;
  if (::ftruncate(fd.get(), static_cast<off_t>(size)) != 0) {
    // Kept across reset, so that errno still tells why ftruncate failed.
    int error = errno;
    fd.reset();
    errno = error;
  }
  return fd;
}

void* map_shared(int fd, std::uint64_t offset, std::uint64_t size, Access access) {
  void* got = ::mmap(nullptr, size, prot_of(access), MAP_SHARED, fd, static_cast<off_t>(offset));
  return got == MAP_FAILED ? nullptr : got;
}

// MAP_FIXED discards whatever lies in the range without an error, so the caller must already own
// all of it.
int map_shared_at(std::uint64_t address, int fd, std::uint64_t offset, std::uint64_t size, Access access) {
  void* got =
      ::mmap(as_pointer(address), size, prot_of(access), MAP_SHARED | MAP_FIXED, fd, static_cast<off_t>(offset));
  return got == MAP_FAILED ? errno : 0;
}

int unmap(void* address, std::uint64_t size) { return ::munmap(address, size) == 0 ? 0 : errno; }

int protect(std::uint64_t address, std::uint64_t size, Access access) {
  return ::mprotect(as_pointer(address), size, prot_of(access)) == 0 ? 0 : errno;
}

Occupant find_occupant_in(const std::string& maps_text, std::uint64_t base, std::uint64_t size) {
  std::string_view text = maps_text;
  while (!text.empty()) {
    std::size_t newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
    // start-end perms offset dev inode [path]
    std::size_t dash = line.find('-');
    std::size_t space = line.find(' ');
    // The first dash has to stand inside the address range; one that first appears in the
    // permissions comes after the blank, and the line is skipped.
    if (dash == std::string_view::npos || space == std::string_view::npos || dash > space) continue;
    Occupant occupant;
    if (!parse_hex(line.substr(0, dash), occupant.begin) ||
        !parse_hex(line.substr(dash + 1, space - dash - 1), occupant.end))
      continue;
    // Both ranges exclude their end: for base 0x5000 and size 0x1000, a mapping that ends at
    // 0x5000 or begins at 0x6000 does not overlap.
    if (occupant.end <= base || occupant.begin >= base + size) continue;
    std::string_view rest = line.substr(space + 1);
    occupant.perms = std::string(rest.substr(0, rest.find(' ')));
    // The path is the sixth field; it may itself hold blanks.
    for (int field = 0; field < 4 && !rest.empty(); ++field) {
      std::size_t next = rest.find(' ');
      rest = next == std::string_view::npos ? std::string_view() : rest.substr(next);
      while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    }
    // Four passes drop permissions, offset, device and inode with the blanks after them: "r--s
    // 00001000 00:01 42   /a b" leaves "/a b". Anonymous memory leaves nothing.
    occupant.path = std::string(rest);
    occupant.found = true;
    return occupant;
  }
  return {};
}

Occupant find_occupant(std::uint64_t base, std::uint64_t size) {
  int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string text;
  char buffer[4096];
  // Gathers the text before parsing, because a read may end in the middle of a line.
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return find_occupant_in(text, base, size);
}

}  // namespace mvale::host
