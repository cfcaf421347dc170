#pragma once
// What every fuzz target asks of a reader: it reads the input or refuses it with a
// Failure; anything else (a crash, a sanitizer report, another exception) is a finding.
#include "common/failure.h"

namespace mvale::fuzzing {

template <typename Fn>
void refused_or_read(Fn&& fn) {
  try {
    fn();
  } catch (const Failure&) {
  }
}

}  // namespace mvale::fuzzing
