#pragma once
// SIGINT, SIGTERM and SIGHUP as requests to stop instead of the end of the process:
// while a StopSignals lives they are blocked on the thread that made it and on
// every thread that thread starts afterwards, and wait() takes them one at a time.
// Children started through child_process.h get the default handling back.
#include <signal.h>

namespace mvale::host {

class StopSignals {
 public:
  StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;
  // Drops the stop signals nobody took, then restores the thread's signal mask.
  ~StopSignals();

  // The next stop signal, waiting at most `timeout_ms`; 0 when none came.
  int wait(int timeout_ms);

 private:
  sigset_t stop_;
  sigset_t previous_;
};

}  // namespace mvale::host
