#pragma once
// "--name VALUE" options of a program's command line, and "--name" flags (value "1"):
// every option must be known and given once, each option with a non-empty value.
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/failure.h"
#include "common/types.h"

namespace mvale {

// A command line that cannot be used (programs report it with their usage).
struct UsageError : Failure {
  using Failure::Failure;
};

[[noreturn]] void usage_error(const std::string& message);

struct Options {
  std::vector<std::pair<std::string_view, std::string_view>> values;

  // The option's value; empty when it was not given.
  std::string_view get(std::string_view name) const;
  // The option's value as a number (decimal, or hexadecimal after 0x), or `fallback`
  // when it was not given; a usage error when it is not a number or exceeds `max`.
  u64 number(std::string_view name, u64 fallback, u64 max = ~u64{0}) const;
};

Options parse_options(const std::vector<std::string_view>& args, std::initializer_list<std::string_view> known,
                      std::initializer_list<std::string_view> flags = {});

// The arguments from argv[first] on.
std::vector<std::string_view> arguments(int argc, char** argv, int first = 1);

}  // namespace mvale
