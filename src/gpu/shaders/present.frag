#version 450
// Screens are sampled straight from the present slot's words; markers and badges are
// shapes of signed distance (negative inside) in window pixels, y downwards.
#include "present.glsl"

layout(std430, set = 0, binding = 0) readonly buffer Slot { uint words[]; };

layout(location = 0) in vec2 v_point;
layout(location = 0) out vec4 out_colour;

// ---- screens

vec3 texel(ivec2 at, uint u) {
  const ivec2 size = ivec2(256 * int(u), 192 * int(u));
  const ivec2 held = clamp(at, ivec2(0), size - 1);
  return unpackUnorm4x8(words[pc.source_offset + uint(held.y) * 256u * u + uint(held.x)]).rgb;
}

// The four texels around floor(q) mixed by fract(q), along x first.
vec3 bilinear(vec2 q, uint u) {
  const vec2 base = floor(q);
  const vec2 t = q - base;
  const ivec2 i = ivec2(base);
  const vec3 upper = mix(texel(i, u), texel(i + ivec2(1, 0), u), t.x);
  const vec3 lower = mix(texel(i + ivec2(0, 1), u), texel(i + ivec2(1, 1), u), t.x);
  return mix(upper, lower, t.y);
}

vec3 screen_colour() {
  const uint u = max(uint(pc.params.x), 1u);
  const vec2 p = v_point * float(u);
  if (pc.sampling == 0u) return texel(ivec2(floor(p)), u);
  if (pc.sampling == 2u) return bilinear(p - 0.5, u);
  // Sharp bilinear: flat inside a texel, blended only in a band of 1/k texel at its edges.
  const float k = max(pc.integer_factor, 1.0);
  const float h = 0.5 / k;
  const vec2 f = fract(p) - 0.5;
  const vec2 g = f - clamp(f, h - 0.5, 0.5 - h);
  // The bilinear rule at floor(p) + g * k + 0.5, whose own half-texel shift cancels that 0.5.
  return bilinear(floor(p) + g * k, u);
}

// ---- shapes

float coverage(float d) { return 1.0 - smoothstep(-0.5, 0.5, d); }

float segment(vec2 p, vec2 a, vec2 b) {
  const vec2 ab = b - a;
  const float t = clamp(dot(p - a, ab) / dot(ab, ab), 0.0, 1.0);
  return length(p - a - ab * t);
}

float capsule(vec2 p, vec2 a, vec2 b, float r) { return segment(p, a, b) - r; }

float ring(vec2 p, vec2 c, float radius, float half_width) { return abs(length(p - c) - radius) - half_width; }

// The distance to the outline, negative inside.
float triangle(vec2 p, vec2 a, vec2 b, vec2 c) {
  const float outline = min(segment(p, a, b), min(segment(p, b, c), segment(p, c, a)));
  const float e0 = (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x);
  const float e1 = (c.x - b.x) * (p.y - b.y) - (c.y - b.y) * (p.x - b.x);
  const float e2 = (a.x - c.x) * (p.y - c.y) - (a.y - c.y) * (p.x - c.x);
  const bool inside = (e0 >= 0.0 && e1 >= 0.0 && e2 >= 0.0) || (e0 <= 0.0 && e1 <= 0.0 && e2 <= 0.0);
  return inside ? -outline : outline;
}

// A stroke of the wind glyph: a segment that ends in a curl of radius 2.4 around c.
float stroke(vec2 p, vec2 a, vec2 b, vec2 c, vec2 e) {
  const float curl = (p.x < c.x && p.y > c.y) ? length(p - e) : abs(length(p - c) - 2.4);
  return min(segment(p, a, b), curl);
}

float microphone(vec2 p) {
  float d = capsule(p, vec2(0.0, -5.0), vec2(0.0, 1.0), 3.6);
  if (p.y > -1.0) d = min(d, ring(p, vec2(0.0, -1.0), 6.6, 0.9));
  return min(d, capsule(p, vec2(0.0, 5.6), vec2(0.0, 8.5), 0.9));
}

float wind(vec2 p) {
  const vec2 m = vec2(p.x, -p.y);
  const float d = min(stroke(p, vec2(-7.0, -4.0), vec2(-1.5, -4.0), vec2(-1.5, -6.4), vec2(-3.9, -6.4)),
                      min(stroke(p, vec2(-9.0, 0.0), vec2(6.0, 0.0), vec2(6.0, -2.4), vec2(3.6, -2.4)),
                          stroke(m, vec2(-6.0, -4.0), vec2(2.5, -4.0), vec2(2.5, -6.4), vec2(0.1, -6.4))));
  return d - 1.0;
}

float marker(vec2 p, float style) {
  if (style < 0.5)
    return min(capsule(p, vec2(4.973, -13.087), vec2(14.209, -37.391), 3.2),
               triangle(p, vec2(0.0, 0.0), vec2(7.964, -11.950), vec2(1.982, -14.224)));
  if (style < 1.5)
    return min(min(capsule(p, vec2(-14.0, 0.0), vec2(14.0, 0.0), 0.9), capsule(p, vec2(0.0, -14.0), vec2(0.0, 14.0), 0.9)),
               ring(p, vec2(0.0), 8.0, 0.9));
  return min(triangle(p, vec2(0.0, 0.0), vec2(0.0, 22.0), vec2(14.5, 16.0)),
             capsule(p, vec2(5.0, 14.0), vec2(12.0, 30.0), 2.6));
}

vec4 shape_colour() {
  const vec2 p = v_point;
  const float style = pc.params.y;
  if (style > 2.5) {
    const vec3 badge = style < 3.5 ? vec3(0.86, 0.10, 0.10) : style < 4.5 ? vec3(0.42, 0.42, 0.45) : vec3(0.02, 0.42, 0.78);
    const float glyph = style < 4.5 ? microphone(p) : wind(p);
    return vec4(mix(badge, vec3(1.0), coverage(glyph)), 0.92 * coverage(length(p) - 14.0));
  }
  // A light shape with a dark outline of about two pixels.
  const float d = marker(p, style);
  return vec4(mix(vec3(0.05), vec3(0.97), coverage(d + 1.6)), 0.95 * coverage(d - 0.4));
}

void main() {
  if (pc.kind == 0u)
    out_colour = vec4(screen_colour(), 1.0);
  else
    out_colour = shape_colour();
}
