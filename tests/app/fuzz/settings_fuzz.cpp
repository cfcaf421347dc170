// libFuzzer target for the settings reader: any input is a settings file. It must
// be refused with a Failure or read, and what it reads must write and read back
// to the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/settings_file.h"
#include "common/failure.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace mvale;
  Settings settings;
  try {
    settings = settings_from_json(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const Failure&) {
    return 0;
  }
  if (!(settings_from_json(settings_to_json(settings)) == settings)) std::abort();
  return 0;
}
