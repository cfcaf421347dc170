#include "video/polygon_swap.h"

#include <algorithm>

#include "video/geometry_commands.h"

namespace mvale {

void swap_buffers(GeometryState& st, std::vector<gx::Polygon>& out) {
  if (st.halted) return;
  out.clear();
  const u32 n = st.polygon_count;
  if (n > 0) {
    std::vector<u32> order;
    order.reserve(n);
    for (u32 pass = 0; pass < 2; ++pass)
      for (u32 i = 0; i < n; ++i)
        if (st.polygon_pool[i].translucent == pass) order.push_back(i);
    const auto by_key = [&st](u32 a, u32 b) {
      return polygon_sort_key(st.polygon_pool[a]) < polygon_sort_key(st.polygon_pool[b]);
    };
    // Manual sorting leaves the translucent polygons in the order the game sent them.
    auto end = order.end();
    if (st.swap_flags & 1)
      end = std::find_if(order.begin(), order.end(), [&st](u32 i) { return st.polygon_pool[i].translucent; });
    std::stable_sort(order.begin(), end, by_key);
    out.reserve(n);
    for (u32 i : order) out.push_back(st.polygon_pool[i]);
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
