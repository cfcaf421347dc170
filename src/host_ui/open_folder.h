#pragma once
// Showing a folder in the player's file manager.
#include <filesystem>
#include <string>

namespace mvale {

// The file URL of an absolute path: "file://" and the path, every byte but ASCII
// letters, digits and "/:-._~" written as %XX.
std::string folder_url(const std::filesystem::path& absolute);

// Makes `folder` absolute (a failure throws the file system's error), creates it
// when it is missing, and opens it with xdg-open. The warning to show when it did
// not open, else empty.
std::string open_folder(const std::filesystem::path& folder);

}  // namespace mvale
