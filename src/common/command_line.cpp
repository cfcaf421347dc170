/*
 * Turns program arguments into checked option values and throws a UsageError for what cannot be
 * used. For the tools, `arguments` takes views of argv and `parse_option_values` walks them
 * through an `ArgumentReader` into name and value pairs. The stored views point into the argv
 * strings, so those must outlive the result.
 */
#include "common/command_line.h"

#include "common/text.h"

namespace mvale {

void usage_error(const std::string& message) { throw UsageError(message); }

void unknown_option(std::string_view argument) { usage_error("unknown option " + std::string(argument)); }

u64 option_number(std::string_view name, std::string_view text, u64 max) {
  bool ok = true;
  const u64 value = parse_number(text, &ok);
  if (!ok) usage_error(std::string(name) + " needs a number, not " + std::string(text));
  if (value > max) usage_error(std::string(name) + " is too large");
  return value;
}

std::string_view ArgumentReader::value(std::string_view name) {
  if (done()) usage_error(std::string(name) + " needs a value");
  return args_[next_++];
}

std::string_view ArgumentReader::optional_value() {
  // An argument that is itself empty does not begin with '-', so it is taken and looks the same to
  // the caller as none.
  if (done() || args_[next_].starts_with('-')) return {};
  return args_[next_++];
}

std::string_view OptionValues::get(std::string_view name) const {
  for (const auto& [key, value] : values) {
    if (key == name) return value;
  }
  return {};
}

u64 OptionValues::number(std::string_view name, u64 fallback, u64 max) const {
  const std::string_view text = get(name);
  // In a parsed `OptionValues` empty means not given, since the parser stores no empty value. The
  // fallback is not held to `max`.
  return text.empty() ? fallback : option_number(name, text, max);
}

OptionValues parse_option_values(const std::vector<std::string_view>& args,
                                 std::initializer_list<std::string_view> known,
                                 std::initializer_list<std::string_view> flags) {
  OptionValues options;
  ArgumentReader reader(args);
  while (!reader.done()) {
    const std::string_view arg = reader.option();
    bool ok = false, flag = false;
    for (std::string_view name : known) ok = ok || arg == name;
    for (std::string_view name : flags) flag = flag || arg == name;
    if (!ok && !flag) unknown_option(arg);
    // This finds a repeat because a stored value is never empty: a flag holds "1" and an empty
    // value is refused below.
    if (!options.get(arg).empty()) usage_error(std::string(arg) + " is given twice");
    if (flag) {
      options.values.emplace_back(arg, "1");
      continue;
    }
    const std::string_view value = reader.value(arg);
    if (value.empty()) usage_error(std::string(arg) + " needs a value");
    options.values.emplace_back(arg, value);
  }
  return options;
}

std::vector<std::string_view> arguments(int argc, char** argv, int first) {
  std::vector<std::string_view> args;
  for (int i = first; i < argc; ++i) args.emplace_back(argv[i]);
  return args;
}

}  // namespace mvale
