#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "common/failure.h"
#include "common/file.h"
#include "common/sha256.h"
#include "cpu/guest_code.h"
#include "host/dynamic_library.h"
#include "host/error_text.h"
#include "host/file.h"
#include "setup/module.h"
#include "setup/module_check.h"
#include "setup/module_recipe.h"

namespace mvale::setup {
namespace {

constexpr u64 kModuleSizeLimit = u64{1} << 30;

[[noreturn]] void refuse(const std::filesystem::path& path, const std::string& what) {
  fail("the game module {} {}. Run HarborSetup again to reinstall the game.", display_path(path), what);
}

std::string joined(const std::vector<std::string>& problems) {
  std::string text;
  for (const std::string& p : problems) text += (text.empty() ? "" : "; ") + p;
  return text;
}

// The module's file passes the module check, or the load is refused with the
// loader's sentence: dlopen maps and relocates whatever it is given, and a
// truncated or damaged file would fault inside it.
// The SHA-256 the install recorded for the module in `directory`.
std::string recorded_digest(const std::filesystem::path& module, const std::filesystem::path& directory) {
  const std::filesystem::path record = directory / kModuleDigestFileName;
  Bytes text;
  try {
    text = read_file(record, 0x100);
  } catch (const Failure& failure) {
    refuse(module, std::format("is damaged (the SHA-256 recorded at install cannot be read: {})", failure.what()));
  }
  std::string digest(text.begin(), text.end());
  if (digest.ends_with('\n')) digest.pop_back();
  if (digest.size() != 64 || digest.find_first_not_of("0123456789abcdef") != std::string::npos)
    refuse(module, std::format("is damaged ({} holds no SHA-256)", display_path(record)));
  return digest;
}

ModuleFile checked_file(const std::filesystem::path& path, const std::filesystem::path& directory) {
  host::FileDescriptor probe = host::open_for_reading(path);
  if (!probe.valid()) refuse(path, std::format("could not be loaded ({})", host::errno_text(errno)));
  const char* kind = "";
  if (host::kind_of_file(probe.get(), kind) && *kind != 0)
    refuse(path, std::format("could not be loaded (it is {}, not a regular file)", kind));
  Bytes bytes;
  try {
    bytes = read_file(path, kModuleSizeLimit);
  } catch (const Failure& failure) {
    refuse(path, std::format("could not be loaded ({})", failure.what()));
  }
  // One changed byte of code passes every check of the file's structure and runs.
  if (to_hex(sha256(bytes)) != recorded_digest(path, directory))
    refuse(path, "is damaged (its SHA-256 differs from the one recorded at install)");
  ModuleFile file;
  try {
    file = inspect_module(bytes, module_recipe().exports);
  } catch (const Failure& failure) {
    refuse(path, std::format("is damaged ({})", failure.what()));
  }
  if (file.problems.size() == 1 && file.problems[0] == std::format("does not export {}", kModuleEntryName))
    refuse(path, "is incomplete");
  bool only_imports = !file.problems.empty();
  for (const std::string& p : file.problems) only_imports = only_imports && p.starts_with("imports ");
  if (only_imports)
    refuse(path, std::format("was built for another version of marrowvale ({})", joined(file.problems)));
  if (!file.problems.empty()) refuse(path, std::format("is damaged ({})", joined(file.problems)));
  return file;
}

// The tables point into the module: every table and name inside its segments and
// every function inside its code, so that a damaged pointer is refused here
// instead of being called.
class TableCheck {
 public:
  TableCheck(u64 base, const ModuleFile& file) : base_(base), segments_(file.segments), starts_(file.function_starts) {}

  // A function pointer of the tables: the start of one of the module's functions
  // (when the module keeps its symbol table), else at least inside its code.
  bool function(const void* pointer) const {
    if (!inside(pointer, 1, true)) return false;
    const u64 offset = reinterpret_cast<u64>(pointer) - base_;
    return starts_.empty() || std::binary_search(starts_.begin(), starts_.end(), offset);
  }

  bool inside(const void* pointer, u64 length, bool code) const {
    const u64 address = reinterpret_cast<u64>(pointer);
    for (const ModuleSegment& s : segments_) {
      const u64 start = base_ + s.address;
      if (code && !s.executable) continue;
      if (address >= start && address - start <= s.memory_size && length <= s.memory_size - (address - start))
        return true;
    }
    return false;
  }

  std::string table_problem(const DispatchTable& table, const char* name) const {
    if (table.count == 0) return {};
    if (!inside(table.entries, u64{table.count} * sizeof(DispatchEntry), false))
      return std::format("the {} table lies outside the module", name);
    for (u32 i = 0; i < table.count; ++i) {
      const DispatchEntry& e = table.entries[i];
      if (e.fn != nullptr && !function(reinterpret_cast<const void*>(e.fn)))
        return std::format("the {} table's entry for 0x{:08x} is not one of the module's functions", name, e.address);
      if (i > 0 && table.entries[i - 1].address >= e.address)
        return std::format("the {} table is not sorted at 0x{:08x}", name, e.address);
    }
    return {};
  }

  std::string image_problem(const GuestTables& t) const {
    if (t.image_count == 0) return {};  // a test module; the boot refuses it against an extraction
    if (!inside(t.images, u64{t.image_count} * sizeof(GuestImageInfo), false))
      return "its image table lies outside the module";
    for (u32 i = 0; i < t.image_count; ++i) {
      const char* name = t.images[i].name;
      if (!inside(name, 1, false)) return std::format("the name of image {} lies outside the module", i);
      // NUL-terminated within the segment that holds it.
      u64 length = 0;
      while (inside(name + length, 1, false) && name[length] != 0) ++length;
      if (!inside(name + length, 1, false)) return std::format("the name of image {} has no end", i);
    }
    return {};
  }

 private:
  u64 base_;
  const std::vector<ModuleSegment>& segments_;
  const std::vector<u64>& starts_;
};

}  // namespace

const GuestTables* load_module(const std::filesystem::path& directory) {
  // Loaded by absolute path only, so that no library search can pick another file.
  std::filesystem::path path = std::filesystem::absolute(directory / kModuleFileName);
  const ModuleFile file = checked_file(path, directory);
  std::string error;
  void* library = host::open_library(path, error);
  if (!library) refuse(path, std::format("could not be loaded ({})", error));
  auto entry = reinterpret_cast<ModuleEntry>(host::find_symbol(library, kModuleEntryName, error));
  if (!entry) refuse(path, "is incomplete");
  const TableCheck check(host::library_base(library), file);
  if (!check.function(reinterpret_cast<const void*>(entry)))
    refuse(path, "is damaged (its entry lies outside its code)");
  Module module{0, 0, nullptr};
  entry(&module);
  if (!module.tables) refuse(path, "is incomplete");
  if (module.abi != kModuleAbi || module.shape != kModuleShape)
    refuse(path, "was built for another version of marrowvale");
  if (!check.inside(module.tables, sizeof(GuestTables), false)) refuse(path, "is damaged (its tables lie outside it)");
  const GuestTables& t = *module.tables;
  std::string problem = check.table_problem(t.arm9, "ARM9");
  for (u32 i = 0; i < layout::kOverlayCount && problem.empty(); ++i)
    problem = check.table_problem(t.overlays[i], "overlay");
  if (problem.empty()) problem = check.table_problem(t.arm7, "ARM7");
  if (problem.empty()) problem = check.table_problem(t.bound_bodies_arm9, "ARM9 bound bodies");
  if (problem.empty()) problem = check.table_problem(t.bound_bodies_arm7, "ARM7 bound bodies");
  if (problem.empty()) problem = check.image_problem(t);
  if (!problem.empty()) refuse(path, std::format("is damaged ({})", problem));
  // Its code is the guest's: a fault there on a page a display capture holds is synchronised
  // inside the fault handler.
  const u64 base = host::library_base(library);
  for (const ModuleSegment& segment : file.segments)
    if (segment.executable) add_guest_code(base + segment.address, base + segment.address + segment.memory_size);
  // Never unloaded: the tables are constant data inside the module.
  return module.tables;
}

}  // namespace mvale::setup
