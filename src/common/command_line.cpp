#include "common/command_line.h"

#include "common/text.h"

namespace mvale {

void usage_error(const std::string& message) { throw UsageError(message); }

std::string_view Options::get(std::string_view name) const {
  for (const auto& [key, value] : values) {
    if (key == name) return value;
  }
  return {};
}

u64 Options::number(std::string_view name, u64 fallback, u64 max) const {
  const std::string_view text = get(name);
  if (text.empty()) return fallback;
  bool ok = true;
  const u64 value = parse_number(text, &ok);
  if (!ok) usage_error(std::string(name) + " needs a number, not " + std::string(text));
  if (value > max) usage_error(std::string(name) + " is too large");
  return value;
}

Options parse_options(const std::vector<std::string_view>& args, std::initializer_list<std::string_view> known,
                      std::initializer_list<std::string_view> flags) {
  Options options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    bool ok = false, flag = false;
    for (std::string_view name : known) ok = ok || arg == name;
    for (std::string_view name : flags) flag = flag || arg == name;
    if (!ok && !flag) usage_error("unknown argument " + std::string(arg));
    if (!options.get(arg).empty()) usage_error(std::string(arg) + " is given twice");
    if (flag) {
      options.values.emplace_back(arg, "1");
      continue;
    }
    if (i + 1 >= args.size() || args[i + 1].empty()) usage_error(std::string(arg) + " needs a value");
    options.values.emplace_back(arg, args[++i]);
  }
  return options;
}

std::vector<std::string_view> arguments(int argc, char** argv, int first) {
  std::vector<std::string_view> args;
  for (int i = first; i < argc; ++i) args.emplace_back(argv[i]);
  return args;
}

}  // namespace mvale
