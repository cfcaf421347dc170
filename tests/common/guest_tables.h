#pragma once
// Dispatch tables made by hand for a test, as a game module's tables would hold
// them: each CPU's functions in address order (as the lookup wants them), the
// program images, and the overlay region, empty unless a test gives one.
#include <span>

#include "cpu/dispatch.h"
#include "cpu/layout.h"

namespace mvale::testing_support {

struct TestTables {
  std::span<const DispatchEntry> arm9;
  std::span<const DispatchEntry> arm7;
  std::span<const GuestImageInfo> images;
  u32 overlay_base = layout::kOverlayBase;
  u32 overlay_end = layout::kOverlayBase;
};

inline DispatchTable dispatch_table(std::span<const DispatchEntry> entries) {
  return {entries.data(), static_cast<u32>(entries.size())};
}

inline GuestTables build_guest_tables(const TestTables& t) {
  GuestTables tables{};
  tables.arm9 = dispatch_table(t.arm9);
  tables.arm7 = dispatch_table(t.arm7);
  tables.images = t.images.data();
  tables.image_count = static_cast<u32>(t.images.size());
  tables.overlay_base = t.overlay_base;
  tables.overlay_end = t.overlay_end;
  return tables;
}

}  // namespace mvale::testing_support
