/*
 * Blocks three signals so that they stay pending, and collects them with sigtimedwait until the
 * old mask returns.
 */
#include "host/stop_signals.h"

#include <pthread.h>

#include <cerrno>
#include <ctime>
#include <initializer_list>

namespace mvale::host {

StopSignals::StopSignals() {
  sigemptyset(&stop_);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stop_, signal);
  pthread_sigmask(SIG_BLOCK, &stop_, &previous_);
}

StopSignals::~StopSignals() {
  // Takes what is pending without waiting; a signal left over would be delivered once the mask
  // below unblocks it.
  while (wait(0) != 0) {
  }
  pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

int StopSignals::wait(int timeout_ms) {
  const timespec timeout{timeout_ms / 1000, static_cast<long>(timeout_ms % 1000) * 1'000'000};
  for (;;) {
    const int signal = ::sigtimedwait(&stop_, nullptr, &timeout);
    if (signal > 0) return signal;
    if (errno != EINTR) return 0;
  }
}

}  // namespace mvale::host
