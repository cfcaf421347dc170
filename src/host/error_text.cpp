#include "host/error_text.h"

#include <cstring>
#include <format>

namespace mvale::host {

std::string errno_text(int error) {
  // strerrordesc_np reads a constant table: safe from any thread, unlike strerror.
  const char* text = strerrordesc_np(error);
  return std::format("errno {}: {}", error, text ? text : "unknown error");
}

}  // namespace mvale::host
