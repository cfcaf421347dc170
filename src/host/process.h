#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace mvale::host {

// Memory counters of the running process, read from /proc/self/status.
// Private bytes are RssAnon + VmSwap; the peak is VmHWM. VmSize is never used:
// it counts the guest address-space reservations, which are not memory in use.
struct MemoryCounters {
  bool ok = false;
  std::uint64_t private_bytes = 0;
  std::uint64_t peak_bytes = 0;
};

MemoryCounters read_memory_counters();

// Parses the text of a /proc/<pid>/status file; exposed for tests.
MemoryCounters parse_memory_counters(std::string_view status_text);

// Runs `body` in a forked copy of this process (call it while no other thread
// runs), which then ends with _exit(0), or 1 when `body` throws. The child's pid,
// or -1 with errno set.
int fork_child(const std::function<void()>& body);
// Ends a child at once (SIGKILL) and reaps it; false with errno set.
bool kill_child(int pid);

// A pipe from a forked child to its parent, for the child to say how far it got:
// make it before fork_child, send from the child, close_sending in the parent
// after the fork. ok() is false (errno set) when the pipe could not be made.
class ChildNotes {
 public:
  ChildNotes();
  ~ChildNotes();
  ChildNotes(const ChildNotes&) = delete;
  ChildNotes& operator=(const ChildNotes&) = delete;

  bool ok() const { return read_end_ >= 0; }
  void send(char note) const;
  void close_sending();
  // The next note, waiting for it; false when the child ended without one.
  bool wait(char& note) const;
  // The notes sent and not yet read, without waiting.
  std::string waiting() const;

 private:
  int read_end_ = -1;
  int write_end_ = -1;
};

// Whether a process with this id exists (of any user).
bool process_exists(int pid);

}  // namespace mvale::host
