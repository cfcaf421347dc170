#include "host/sleep.h"

#include <sys/prctl.h>
#include <time.h>

#include <cerrno>

#include "host/clock.h"

namespace mvale::host {
namespace {

void prepare_thread() {
  static thread_local bool prepared = false;
  if (prepared) return;
  prepared = true;
  // The default slack of 50 us would make every pacing wait late by that much.
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
}

}  // namespace

void sleep_until_ns(std::int64_t deadline_ns) {
  prepare_thread();
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(deadline_ns / 1'000'000'000);
  ts.tv_nsec = static_cast<long>(deadline_ns % 1'000'000'000);
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}

void precise_sleep_ns(std::int64_t duration_ns) {
  if (duration_ns < 1) return;
  sleep_until_ns(monotonic_ns() + duration_ns);
}

}  // namespace mvale::host
