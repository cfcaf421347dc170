#pragma once
// File primitives of the host: descriptors, positional reads and link checks.
// Callers above this layer turn failures into their own messages; these
// functions report errno and never throw.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>

namespace mvale::host {

// An owned file descriptor; -1 when empty.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  ~FileDescriptor();

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release();
  void reset();

 private:
  int fd_ = -1;
};

// Opens an existing file for reading (close-on-exec). Invalid on failure, errno set.
// Opened non-blocking, so a named pipe or a device cannot hold the caller in open();
// callers that read outside input refuse what kind_of_file does not call a file.
FileDescriptor open_for_reading(const std::filesystem::path& path);

// The longest name, in bytes, that the file system holding `folder` takes for one
// entry; 0 when it cannot be asked (errno set).
std::size_t longest_name(const std::filesystem::path& folder);

// What an open descriptor is, for messages: "" for a regular file, else "a named
// pipe", "a socket", "a character device", "a block device", "a folder" or "not a
// regular file". False with errno set when fstat fails.
bool kind_of_file(int fd, const char*& kind);

// Creates a new, empty file for writing (O_EXCL, close-on-exec, mode 0666 less the
// umask). Invalid on failure, errno set.
FileDescriptor create_new_file(const std::filesystem::path& path);

// Opens a file for writing, creating it or truncating what it holds (close-on-exec,
// mode 0666 less the umask). Invalid on failure, errno set.
FileDescriptor create_or_truncate_file(const std::filesystem::path& path);

// Closes the descriptor and reports what close says (a late write error); the
// descriptor is empty afterwards either way. False with errno set.
bool close_file(FileDescriptor& file);

// An exclusive flock on a folder, held until the descriptor closes; waits for
// another holder. Invalid on failure, errno set.
FileDescriptor lock_folder(const std::filesystem::path& folder);

// Writes all bytes, retrying short writes and EINTR; false with errno set.
bool write_all(int fd, const void* data, std::size_t count);

// fsync of a descriptor; false with errno set.
bool sync_file(int fd);

// fsync of a folder, so that a rename or removal in it reaches the disk.
bool sync_folder(const std::filesystem::path& folder);

// syncfs of the file system that holds the path: every file written there reaches the disk.
bool sync_file_system(const std::filesystem::path& path);

// rename(2): replaces `to` atomically when both lie in one file system.
bool rename_path(const std::filesystem::path& from, const std::filesystem::path& to);

// Renames `from` to `to` only while nothing is at `to`: EEXIST when something is,
// however late it appeared. False with errno set.
bool rename_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to);

// What the file system that holds a path offers.
struct Volume {
  std::uint64_t available_bytes = 0;  // to this user
  bool runs_programs = false;         // not mounted noexec
};
// False with errno set when the file system cannot be asked.
bool volume_of(const std::filesystem::path& path, Volume& volume);

// The process id, for names of temporary files.
int process_id();

// The size of an open file; false with errno set on failure.
bool file_size(int fd, std::uint64_t& size);

// One positional read (pread), retried on EINTR. Returns the byte count, 0 at the
// end of the file, or -1 with errno set.
ssize_t read_at(int fd, void* out, std::size_t count, std::uint64_t offset);

// What lstat says of a path, without following a final symbolic link.
struct LinkStatus {
  bool exists = false;
  bool is_symlink = false;
  bool is_regular = false;
  bool is_directory = false;
  std::uint64_t hard_links = 0;
};
LinkStatus link_status(const std::filesystem::path& path);

}  // namespace mvale::host
