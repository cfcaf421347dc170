#pragma once
// Whole-file and positional file access, and the text forms of paths. Every
// failure is a Failure whose message names the file.
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/types.h"
#include "host/file.h"

namespace mvale {

// The UTF-8 text of a path for messages and JSON, in the form the caller holds it.
std::string display_path(const std::filesystem::path& path);

// The path a UTF-8 text names; refuses invalid UTF-8 and NUL bytes.
std::filesystem::path path_from_utf8(std::string_view text);

// The value of an environment variable (UTF-8), empty when unset.
std::string get_env(const char* name);

class InputFile {
 public:
  explicit InputFile(const std::filesystem::path& path);

  // Fills `out` with the bytes at `offset`.
  void read_at(u64 offset, MutableByteSpan out) const;

  const std::filesystem::path& path() const { return path_; }
  u64 size() const { return size_; }

 private:
  std::filesystem::path path_;
  u64 size_ = 0;
  host::FileDescriptor handle_;
};

class OutputFile {
 public:
  explicit OutputFile(const std::filesystem::path& path);
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  void write(ByteSpan bytes);
  void close();

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  std::FILE* file_ = nullptr;
};

// The whole file; fails when it is larger than `limit` bytes.
Bytes read_file(const std::filesystem::path& path, u64 limit);

// Writes the bytes as the whole file, creating missing folders. Written in place.
void write_file(const std::filesystem::path& path, ByteSpan bytes);

// write_file of the text's bytes, exactly as they are.
void write_text_file(const std::filesystem::path& path, std::string_view text);

// Replaces the whole file so that a crash, a kill or a full disk leaves either the
// old file or the new one, never a part: the bytes go into a temporary file beside
// it (missing folders created), which is flushed to the disk and renamed over the
// target, and the folder is flushed after the rename. For every output that a
// reader takes as finished (reports, tables, saves, settings).
void replace_file(const std::filesystem::path& path, ByteSpan bytes);

// replace_file of the text's bytes, exactly as they are.
void replace_text_file(const std::filesystem::path& path, std::string_view text);

}  // namespace mvale
