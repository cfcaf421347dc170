#include "video/polygon_swap.h"

#include <algorithm>

#include "video/geometry_commands.h"

namespace mvale {

void swap_buffers(GeometryState& st, std::vector<gx::Polygon>& out) {
  if (st.halted) return;
  out.clear();
  const u32 n = st.polygon_count;
  if (n > 0) {
    // Each entry is (key << 32 | creation index): unique, so an ordinary sort is stable, and
    // the comparisons never reach into the 488-byte records.
    std::vector<u64> order;
    order.reserve(n);
    for (u32 i = 0; i < n; ++i) {
      const gx::Polygon& p = st.polygon_pool[i];
      // Manual sorting leaves the translucent polygons in the order the game sent them.
      const u64 key = p.translucent != 0 && (st.swap_flags & 1) != 0 ? u64{1} << 16 : polygon_sort_key(p);
      order.push_back(key << 32 | i);
    }
    std::sort(order.begin(), order.end());
    out.reserve(n);
    for (u64 entry : order) out.push_back(st.polygon_pool[static_cast<u32>(entry)]);
  }
  st.swap_flags = st.pending_swap_flags;
  st.list_full = 0;
  st.swap_pending = 0;
  st.polygon_ram_units = 0;
  st.polygon_count = 0;
  st.vertex_count = 0;
  st.strip_continues = 0;
}

}  // namespace mvale
