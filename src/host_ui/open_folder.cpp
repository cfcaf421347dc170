#include "host_ui/open_folder.h"

#include <SDL.h>

#include <format>
#include <string_view>
#include <system_error>

#include "host/captured_process.h"

namespace mvale {

std::string folder_url(const std::filesystem::path& absolute) {
  // Paths are bytes here: a backslash is a character of a name like any other.
  const std::string& text = absolute.native();
  std::string url = text.starts_with('/') ? "file://" : "file:///";
  constexpr std::string_view kKept = "/:-._~";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    const bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
                       kKept.find(c) != std::string_view::npos;
    url += plain ? std::string(1, c) : std::format("%{:02X}", byte);
  }
  return url;
}

std::string open_folder(const std::filesystem::path& folder) {
  const std::filesystem::path absolute = std::filesystem::absolute(folder);
  std::error_code error;
  std::filesystem::create_directories(absolute, error);
  if (error) return "Cannot create the folder. " + error.message();
  // SDL hands the URL to xdg-open in a grandchild and says nothing when there is
  // no xdg-open to run.
  if (host::find_on_path("xdg-open").empty()) return "The folder did not open: xdg-open was not found";
  if (SDL_OpenURL(folder_url(absolute).c_str()) != 0) return std::format("The folder did not open: {}", SDL_GetError());
  return {};
}

}  // namespace mvale
