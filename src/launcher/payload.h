#pragma once
// HarborSetup's payload: the program itself, then an MSZip cabinet of Setup's own
// files, then a trailer that says where the cabinet lies and what it must hash to.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/sha256.h"
#include "common/types.h"

namespace mvale::launcher {

inline constexpr char kTrailerMagic[8] = {'H', 'A', 'R', 'B', 'O', 'R', 'C', '1'};

struct Trailer {
  u64 offset = 0;  // of the cabinet in the file
  u64 size = 0;
  Sha256Digest digest{};
};
inline constexpr u64 kTrailerSize = sizeof(kTrailerMagic) + 8 + 8 + 32;

Bytes encode_trailer(const Trailer& trailer);
// The trailer of a file of `file_size` bytes whose last bytes are `tail`; false
// when it is missing or does not fit the file.
bool decode_trailer(ByteSpan tail, u64 file_size, Trailer& out);

// A member name the unpack may write: relative, with `/` or `\` between elements,
// none of them empty, "." or "..", and no ":". The name with `/` separators, or
// empty when refused.
std::string checked_member_name(std::string_view name);

// An MSZip cabinet of `members`: cabinet name, file on disk.
Bytes pack_cabinet(const std::vector<std::pair<std::string, std::filesystem::path>>& members);

// Unpacks the cabinet into `folder`, which must exist. Throws Failure (with the
// refused name) when a member's name is refused or its target exists, and when
// the cabinet is damaged. `on_member`, when given, runs before each member is
// written (a window kept alive meanwhile); it must not throw.
void unpack_cabinet(ByteSpan cabinet, const std::filesystem::path& folder, const std::function<void()>& on_member = {});

}  // namespace mvale::launcher
