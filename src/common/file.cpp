/*
 * Reads and writes files through the host layer and stdio, and turns a failed step into a Failure
 * that names the path. Reading opens and checks a file once, then copies ranges by offset, so
 * reads share no file position. Writing has two routes: in place through a buffered stream, whose
 * errors may surface only at `close`, or through a temporary file that is flushed and then renamed
 * over the target. The text variants pass their bytes on unchanged.
 */
#include "common/file.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <format>
#include <system_error>

#include "common/bytes.h"
#include "common/failure.h"
#include "common/text.h"
#include "host/error_text.h"

namespace mvale {
namespace {

constexpr u64 kLargestRead = 0x40000000;  // 1 GiB per system call
constexpr std::size_t kWriteBuffer = 0x100000;

// A path's string can hold a NUL, but the system calls stop at the first one, so "a", NUL, "b"
// would open the file "a".
bool has_nul(const std::filesystem::path& path) { return path.native().find('\0') != std::string::npos; }

}  // namespace

std::string display_path(const std::filesystem::path& path) {
  const std::string& native = path.native();
  if (native.empty()) return {};
  if (native.size() > 0x7FFFFFFF) fail("path is too long to display");
  // Paths are bytes on Linux; bytes that are not UTF-8 are shown as U+FFFD so the
  // text stays valid wherever it goes.
  std::string text;
  text.reserve(native.size());
  const ByteSpan bytes = bytes_of(native);
  for (std::size_t i = 0; i < bytes.size();) {
    const int length = utf8_sequence_length(bytes.subspan(i));
    // Only the one bad byte is replaced and the scan resumes at the next, so two bad bytes in a
    // row show as two U+FFFD.
    if (length == 0) {
      text += "\xEF\xBF\xBD";
      ++i;
    } else {
      text.append(native, i, static_cast<std::size_t>(length));
      i += static_cast<std::size_t>(length);
    }
  }
  return text;
}

std::filesystem::path path_from_utf8(std::string_view text) {
  const ByteSpan bytes = bytes_of(text);
  for (std::size_t i = 0; i < bytes.size();) {
    // A NUL is valid UTF-8, so it is given length 0 here to be refused along with malformed
    // sequences.
    const int length = bytes[i] == 0 ? 0 : utf8_sequence_length(bytes.subspan(i));
    if (length == 0) fail("invalid UTF-8 path at byte {}", i);
    i += static_cast<std::size_t>(length);
  }
  return std::filesystem::path(std::string(text));
}

std::string get_env(const char* name) {
  path_from_utf8(name);  // the same refusal as for paths
  const char* value = std::getenv(name);
  // The value is copied because a later change to the environment may overwrite what getenv points
  // to. Unset and set to nothing give the same result.
  return value ? std::string(value) : std::string();
}

InputFile::InputFile(const std::filesystem::path& path) : path_(path) {
  if (has_nul(path)) fail("file path contains a null character");
  handle_ = host::open_for_reading(path);
  if (!handle_.valid()) {
    // Saved first, because building the message can itself change errno.
    const int error = errno;
    fail("cannot open {} ({})", display_path(path), host::errno_text(error));
  }
  // Only regular files are read: a pipe or a device could block every read or
  // never end.
  const char* kind = "";
  // The open handle is asked rather than the path, so the answer is about the file that will be
  // read even if the path is renamed meanwhile. `kind` stays empty for a regular file.
  if (!host::kind_of_file(handle_.get(), kind)) fail("cannot read the size of {}", display_path(path));
  if (*kind != 0) fail("cannot open {}: it is {}, not a regular file", display_path(path), kind);
  if (!host::file_size(handle_.get(), size_)) fail("cannot read the size of {}", display_path(path));
}

void InputFile::read_at(u64 offset, MutableByteSpan out) const {
  // Written as a subtraction because `offset` plus the size could wrap. With a file of 100 bytes,
  // 20 bytes at 90 are refused since only 10 are left.
  if (offset > size_ || out.size() > size_ - offset) {
    fail("read of 0x{:x} bytes at 0x{:x} is past the end of {}", out.size(), offset, display_path(path_));
  }
  std::size_t done = 0;
  while (done < out.size()) {
    const std::size_t want = static_cast<std::size_t>(std::min<u64>(out.size() - done, kLargestRead));
    const ssize_t got = host::read_at(handle_.get(), out.data() + done, want, offset);
    // Zero means the end came early, as when the file shrank after its size was taken. Treating it
    // as an error also keeps the loop from running forever.
    if (got <= 0) fail("read error at 0x{:x} in {}", offset, display_path(path_));
    done += static_cast<std::size_t>(got);
    offset += static_cast<u64>(got);
  }
}

OutputFile::OutputFile(const std::filesystem::path& path) : path_(path) {
  if (has_nul(path)) fail("file path contains a null character");
  // A bare file name has no parent, and then there is no folder to create.
  if (path.has_parent_path()) {
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    if (error) fail("cannot create directory for {} ({})", display_path(path), error.message());
  }
  // 'w' empties an existing file at once, and 'e' closes the descriptor on exec so that a child
  // program does not inherit it.
  file_ = std::fopen(path.c_str(), "wbe");
  if (!file_) {
    const int error = errno;
    fail("cannot create {} ({})", display_path(path), host::errno_text(error));
  }
  std::setvbuf(file_, nullptr, _IOFBF, kWriteBuffer);
}

OutputFile::~OutputFile() {
  // The result of this last flush is lost here, so a caller that must know the data was written
  // calls `close` first.
  if (file_) std::fclose(file_);
}

void OutputFile::write(ByteSpan bytes) {
  if (!file_) fail("cannot write to closed file {}", display_path(path_));
  // An empty span may have a null data pointer, which fwrite should not be given.
  if (bytes.empty()) return;
  // The system's reason (a full disk above all) is the sentence's point.
  if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) {
    const int error = errno;
    fail("write error in {} ({})", display_path(path_), host::errno_text(error));
  }
}

void OutputFile::close() {
  if (!file_) return;
  const int result = std::fclose(file_);
  const int error = errno;
  // fclose gives up the stream even when it fails, so the pointer is cleared before the throw or
  // the destructor would close it a second time.
  file_ = nullptr;
  if (result != 0) fail("write error in {} ({})", display_path(path_), host::errno_text(error));
}

Bytes read_file(const std::filesystem::path& path, u64 limit) {
  InputFile file(path);
  // Checked before the buffer is allocated, so an oversized file costs no memory.
  if (file.size() > limit) fail("{} exceeds the size limit of {}", display_path(path), format_byte_count(limit));
  Bytes bytes(static_cast<std::size_t>(file.size()));
  file.read_at(0, bytes);
  return bytes;
}

void write_file(const std::filesystem::path& path, ByteSpan bytes) {
  OutputFile file(path);
  file.write(bytes);
  // Buffered bytes may reach the system only now, so a full disk can first show here.
  file.close();
}

void write_text_file(const std::filesystem::path& path, std::string_view text) { write_file(path, bytes_of(text)); }

void replace_file(const std::filesystem::path& path, ByteSpan bytes) {
  if (has_nul(path)) fail("file path contains a null character");
  // A path that ends in a slash names no file.
  if (!path.has_filename()) fail("cannot create {}", display_path(path));
  const std::filesystem::path folder = path.parent_path();
  if (!folder.empty()) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) fail("cannot create directory for {} ({})", display_path(path), error.message());
  }
  // Beside the target, so that the rename stays in one file system; the name is
  // unique to this process and call, and O_EXCL keeps any other file untouched.
  static std::atomic<u64> counter{0};
  std::filesystem::path temporary = path;
  temporary += std::format(".{}.{}.partial", host::process_id(), counter.fetch_add(1));
  host::FileDescriptor file = host::create_new_file(temporary);
  if (!file.valid()) {
    const int error = errno;
    fail("cannot create {} ({})", display_path(temporary), host::errno_text(error));
  }
  // Set up only after the temporary file was created, so a failed creation deletes nothing. Any
  // throw before `done` is set removes the partial file.
  struct RemoveUnlessDone {
    const std::filesystem::path& path;
    bool done = false;
    ~RemoveUnlessDone() {
      if (done) return;
      std::error_code ignored;
      std::filesystem::remove(path, ignored);
    }
  } cleanup{temporary};
  if (!host::write_all(file.get(), bytes.data(), bytes.size()))
    fail("write error in {} ({})", display_path(temporary), host::errno_text(errno));
  // The data must be on the disk before the rename; otherwise a crash could leave the new name on
  // a file with missing contents.
  if (!host::sync_file(file.get())) fail("write error in {} ({})", display_path(temporary), host::errno_text(errno));
  file.reset();
  if (!host::rename_path(temporary, path)) fail("cannot replace {} ({})", display_path(path), host::errno_text(errno));
  // The temporary name no longer exists. If the folder flush below fails, the caller gets a
  // Failure although the target already holds the new bytes.
  cleanup.done = true;
  if (!host::sync_folder(folder))
    fail("cannot flush the folder of {} ({})", display_path(path), host::errno_text(errno));
}

void replace_text_file(const std::filesystem::path& path, std::string_view text) { replace_file(path, bytes_of(text)); }

}  // namespace mvale
