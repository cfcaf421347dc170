#version 450
// Every present item is a quad of four vertices (a triangle strip) placed by the push block.
#include "present.glsl"

layout(location = 0) out vec2 v_point;  // screen: DS pixels; shape: window pixels from the centre

void main() {
  const vec2 corner = vec2(float(gl_VertexIndex & 1), float(gl_VertexIndex >> 1));
  vec2 position;
  if (pc.kind == 0u) {
    v_point = corner * vec2(256.0, 192.0);
    position = pc.origin + v_point.x * pc.x_axis + v_point.y * pc.y_axis;
  } else {
    v_point = (2.0 * corner - 1.0) * pc.params.x;
    position = pc.origin + v_point;
  }
  gl_Position = vec4(position / pc.viewport * 2.0 - 1.0, 0.0, 1.0);
}
