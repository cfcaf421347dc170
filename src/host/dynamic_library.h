#pragma once
// Shared objects loaded by the program at run time.
#include <filesystem>
#include <string>

namespace mvale::host {

// Loads a shared object by absolute path (no search), binding every symbol now
// and keeping its symbols local to it. Null on failure; `error` gets the
// loader's text. A relative path is refused without a search.
void* open_library(const std::filesystem::path& path, std::string& error);

// The address of a symbol of a loaded object, or null (`error` says why).
void* find_symbol(void* library, const char* name, std::string& error);

// Unloads an object loaded by open_library.
void close_library(void* library);

}  // namespace mvale::host
