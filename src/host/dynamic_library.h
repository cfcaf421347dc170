#pragma once
// Shared objects loaded by the program at run time.
#include <cstdint>
#include <filesystem>
#include <string>

namespace mvale::host {

// Loads a shared object by absolute path (no search), binding every symbol now
// and keeping its symbols local to it. Null on failure; `error` gets the
// loader's text. A relative path is refused without a search.
void* open_library(const std::filesystem::path& path, std::string& error);

// The address of a symbol of a loaded object, or null (`error` says why).
void* find_symbol(void* library, const char* name, std::string& error);

// The load address of a loaded object (what its ELF addresses are relative to).
std::uint64_t library_base(void* library);

// Unloads an object loaded by open_library.
void close_library(void* library);

}  // namespace mvale::host
