#include "codegen/owned_files.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <format>

#include "common/bytes.h"
#include "common/failure.h"
#include "common/file.h"
#include "common/sha256.h"

namespace mvale {
namespace fs = std::filesystem;

namespace {

// A link at the path itself (the Linux form of a reparse point).
bool is_link(const fs::path& path) {
  std::error_code error;
  fs::file_status status = fs::symlink_status(path, error);
  return !error && fs::is_symlink(status);
}

}  // namespace

bool is_owned_output(const fs::path& path) {
  fs::file_status status = fs::status(path);  // throws for anything but a missing path
  if (!fs::exists(status) || !fs::is_regular_file(status)) return false;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  char buffer[96];
  char* line = std::fgets(buffer, sizeof buffer, file);
  std::fclose(file);
  if (line == nullptr) return false;
  size_t n = std::strlen(buffer);
  if (n > 0 && buffer[n - 1] == '\n') {
    --n;
  } else if (n == sizeof buffer - 1) {
    return false;  // a first line longer than 95 characters
  }
  if (n == 0) return false;
  if (buffer[n - 1] == '\r') --n;
  std::string_view first(buffer, n);
  std::string_view rest;
  if (first.size() >= 3 && first.starts_with("// ")) {
    rest = first.substr(3);
  } else if (first.size() >= 2 && first.starts_with("# ")) {
    rest = first.substr(2);
  } else {
    return false;
  }
  return rest == kGenerateMarker || rest == kTestsMarker;
}

u64 hard_link_count(const fs::path& path) { return fs::hard_link_count(path); }

bool write_owned_file(const fs::path& path, std::string_view text) {
  fs::path parent = path.parent_path();
  if ((!parent.empty() && is_link(parent)) || is_link(path)) {
    fail("refusing to write through a link at {}", display_path(path));
  }
  if (!fs::exists(path)) {
    write_text_file(path, text);
    return true;
  }
  if (!is_owned_output(path) || mvale::hard_link_count(path) != 1) fail("unowned output file {}", display_path(path));
  if (fs::file_size(path) == text.size()) {
    Bytes old = read_file(path, 0x40000000);
    if (old.size() == text.size() && std::equal(old.begin(), old.end(), reinterpret_cast<const u8*>(text.data()))) {
      return false;
    }
  }
  write_text_file(path, text);
  return true;
}

u64 clean_stale_outputs(const fs::path& folder, const std::set<std::string>& written,
                        std::vector<std::string>& left_alone) {
  if (is_link(folder)) fail("refusing to clean a linked directory {}", display_path(folder));
  std::vector<fs::path> removals;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
    const fs::directory_entry& entry = *it;
    std::string relative = entry.path().lexically_relative(folder).generic_string();
    if (entry.is_symlink()) {
      left_alone.push_back(relative);
      it.disable_recursion_pending();
      continue;
    }
    std::error_code error;
    fs::file_status status = entry.status(error);
    if (error) {
      if (error == std::errc::no_such_file_or_directory) continue;
      throw fs::filesystem_error("cannot read the status", entry.path(), error);
    }
    if (!fs::is_regular_file(status)) continue;
    if (written.contains(relative)) continue;
    if (is_owned_output(entry.path())) {
      removals.push_back(entry.path());
    } else {
      left_alone.push_back(relative);
    }
  }
  u64 removed = 0;
  for (const fs::path& path : removals) {
    if (fs::remove(path)) ++removed;
  }
  std::sort(left_alone.begin(), left_alone.end());
  return removed;
}

std::string c_string_literal(std::string_view text) {
  std::string out = "\"";
  for (char ch : text) {
    if (ch == '\\' || ch == '"') out += '\\';
    out += ch;
  }
  out += '"';
  return out;
}

bool add_owned_file(OwnedFileSet& files, std::string_view kind, const std::string& name, std::string_view text) {
  if (!files.names.insert(name).second) fail("duplicate {} file {}", kind, name);
  files.digests[name] = to_hex(sha256(bytes_of(text)));
  files.bytes += text.size();
  const bool wrote = write_owned_file(files.folder / std::filesystem::path(name), text);
  ++(wrote ? files.written : files.unchanged);
  return wrote;
}

std::string owned_set_digest(const OwnedFileSet& files) {
  Sha256 hasher;
  for (const auto& [name, digest] : files.digests) hasher.update(bytes_of(std::format("{} {}\n", name, digest)));
  return to_hex(hasher.finish());
}

std::string owned_sources_list(const OwnedFileSet& files, std::string_view marker, std::string_view variable) {
  std::string text = std::format("# {}\nset({}\n", marker, variable);
  for (const std::string& name : files.names) text += std::format("    \"${{CMAKE_CURRENT_LIST_DIR}}/{}\"\n", name);
  text += ")\n";
  return text;
}

}  // namespace mvale
