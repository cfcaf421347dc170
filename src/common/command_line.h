#pragma once
// The one reading of a program's command line: each argument compared whole with the
// option names (no abbreviations, no "=" form), an option's value the next argument
// taken as it stands, numbers read by one rule. The developer tools collect
// "--name VALUE" options and "--name" flags (value "1") into an `OptionValues`;
// the game program reads its options into a record of its own through an
// `ArgumentReader`.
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

// "unknown option {}": an argument that names no option of the program.
[[noreturn]] void unknown_option(std::string_view argument);

// An option's value as a number (decimal, or hexadecimal after 0x): a usage error
// "{name} needs a number, not {text}" unless the whole text is one, "{name} is too
// large" above `max`.
u64 option_number(std::string_view name, std::string_view text, u64 max = ~u64{0});

// The arguments one at a time, in order.
class ArgumentReader {
 public:
  explicit ArgumentReader(std::vector<std::string_view> args) : args_(std::move(args)) {}

  bool done() const { return next_ >= args_.size(); }
  // The next argument, as an option's name.
  std::string_view option() { return args_[next_++]; }
  // The argument after the option `name`, whatever it looks like (so "--script
  // --frames" names the file "--frames"); a usage error "{name} needs a value" when
  // none follows.
  std::string_view value(std::string_view name);
  // The next argument when there is one that does not begin with '-'; else empty,
  // and nothing is taken.
  std::string_view optional_value();

 private:
  std::vector<std::string_view> args_;
  std::size_t next_ = 0;
};

// The developer tools' command line: every option known and given once, each with a
// non-empty value.
struct OptionValues {
  std::vector<std::pair<std::string_view, std::string_view>> values;

  // The option's value; empty when it was not given.
  std::string_view get(std::string_view name) const;
  // The option's value as a number (option_number), or `fallback` when it was not given.
  u64 number(std::string_view name, u64 fallback, u64 max = ~u64{0}) const;
};

OptionValues parse_option_values(const std::vector<std::string_view>& args,
                                 std::initializer_list<std::string_view> known,
                                 std::initializer_list<std::string_view> flags = {});

// The arguments from argv[first] on.
std::vector<std::string_view> arguments(int argc, char** argv, int first = 1);

}  // namespace mvale
