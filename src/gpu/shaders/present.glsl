// The push block every present quad carries (64 bytes, for both stages).
layout(push_constant) uniform Present {
  vec2 viewport;      // the swap chain's extent
  vec2 origin;        // screen: the placement's origin; shape: its centre
  vec2 x_axis;        // window pixels per DS pixel along the screen's x
  vec2 y_axis;        // window pixels per DS pixel along the screen's y
  uint kind;          // 0 screen, 1 marker or badge
  uint sampling;      // the filter: 0 nearest, 1 sharp bilinear, 2 bilinear
  uint source_offset; // the screen's first pixel word in the slot buffer
  float integer_factor;
  vec4 params;        // screen: (scale, 0, 0, 0); shape: (half size, style, 0, 0)
} pc;
