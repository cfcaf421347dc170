#pragma once
// Where the running program lies, and its standard streams.
#include <filesystem>

namespace mvale::host {

// The folder of the running executable (from /proc/self/exe); empty when unknown.
std::filesystem::path executable_directory();

// What a standard stream's descriptor is: closed (or unusable), a terminal, a file
// or pipe that someone reads, or something else (a socket, /dev/null, a device).
enum class StreamKind { closed, terminal, captured, other };
StreamKind stream_kind(int fd);

// Points the descriptor at the file (opened for writing and truncated, or for
// reading); false when the file cannot be opened. The descriptor stays as it was then.
bool reopen_stream(int fd, const std::filesystem::path& file, bool for_writing);

}  // namespace mvale::host
