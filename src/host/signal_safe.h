#pragma once
// Output that is safe inside a signal handler and after a fault: system calls on
// caller-owned buffers only, nothing allocated, nothing locked. For the last report
// of a process that is about to end.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace mvale::host {

// A number's text in a buffer of its own (std::to_chars).
struct NumberText {
  char text[24];
  std::size_t length = 0;
  std::string_view view() const { return {text, length}; }
};
NumberText decimal_text(std::int64_t value) noexcept;
NumberText decimal_text(std::uint64_t value) noexcept;
// Lowercase hexadecimal of at least `digits` digits (zeros in front), after "0x" when `prefix`.
NumberText hex_text(std::uint64_t value, std::size_t digits = 1, bool prefix = false) noexcept;

// Writes all of `text` to a descriptor, retrying on EINTR; gives up on an error.
void write_all_to(int fd, std::string_view text) noexcept;
inline void write_all_to_stderr(std::string_view text) noexcept { write_all_to(2, text); }

// Creates or truncates the file at `path` (a native path), creating missing parent
// folders, and writes `text` into it. Errors are ignored: there is nobody to tell.
void write_file_now(const char* path, std::string_view text) noexcept;

// Replaces the file at `path` (a native path) by `text` as replace_file does it:
// written to `partial` (creating missing parent folders), synced, then renamed, so
// that the file appears whole or not at all. Errors are ignored: there is nobody to tell.
void replace_file_now(const char* path, const char* partial, std::string_view text) noexcept;

// The calling thread's id as the kernel numbers threads.
std::uint64_t thread_id() noexcept;

// Waits for ever without spinning (for a thread that must not return).
[[noreturn]] void wait_forever() noexcept;

// Ends the process at once with `code`: no exit handlers, no flushing of stdio.
[[noreturn]] void exit_now(int code) noexcept;

}  // namespace mvale::host
