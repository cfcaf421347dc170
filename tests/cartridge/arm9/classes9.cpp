// C++ of the kinds a game's object code is made of: a class hierarchy with pure virtual
// functions, overrides two levels down, multiple inheritance (this-adjusting thunks),
// virtual destructors called on objects made by placement new, pointers to member
// functions, objects in .data and on the stack.
#include "classes.h"

typedef unsigned int u32;
typedef __SIZE_TYPE__ size_t;

inline void* operator new(size_t, void* at) noexcept { return at; }
#if defined(__arm__)
// No heap: the deleting destructors the compiler emits never free anything here.
void operator delete(void*) noexcept {}
void operator delete(void*, size_t) noexcept {}
extern "C" void __cxa_pure_virtual() {
  for (;;) {
  }
}
#endif

namespace {

u32 mix(u32 h, u32 v) { return (h ^ v) * 16777619u; }

class Shape {
 public:
  constexpr explicit Shape(u32 id) : id_(id) {}
  virtual u32 area() const = 0;
  virtual u32 sides() const = 0;
  virtual u32 weight() const { return area() + sides(); }
  u32 id() const { return id_; }

 protected:
  ~Shape() = default;  // objects in .data need no destructor at exit

 private:
  u32 id_;
};

class Rect : public Shape {
 public:
  constexpr Rect(u32 id, u32 w, u32 h) : Shape(id), w_(w), h_(h) {}
  u32 area() const override { return w_ * h_; }
  u32 sides() const override { return 4; }

 protected:
  u32 w_, h_;
};

class Square final : public Rect {
 public:
  constexpr Square(u32 id, u32 s) : Rect(id, s, s) {}
  u32 weight() const override { return area() * 2 + id(); }
};

class Triangle : public Shape {
 public:
  constexpr Triangle(u32 id, u32 b, u32 h) : Shape(id), b_(b), h_(h) {}
  u32 area() const override { return b_ * h_ / 2; }
  u32 sides() const override { return 3; }

 private:
  u32 b_, h_;
};

class Named {
 public:
  virtual ~Named() {}
  virtual u32 name_hash() const = 0;
  u32 tag = 7;
};

// Two bases: calls through a Named* reach Badge's overrides through thunks.
class Badge : public Shape, public Named {
 public:
  Badge(u32 id, const char* text, u32* destroyed) : Shape(id), text_(text), destroyed_(destroyed) {}
  ~Badge() override { *destroyed_ += id(); }
  u32 area() const override { return 1; }
  u32 sides() const override { return 0; }
  u32 name_hash() const override {
    u32 h = 2166136261u;
    for (const char* p = text_; *p; ++p) h = mix(h, u32(u8(*p)));
    return h ^ tag;
  }

 private:
  typedef unsigned char u8;
  const char* text_;
  u32* destroyed_;
};

Rect g_rect(1, 3, 5);
Square g_square(2, 4);
Triangle g_triangle(3, 6, 7);
Shape* const g_shapes[] = {&g_rect, &g_square, &g_triangle};

u32 total_weight(Shape* const* shapes, u32 count) {
  u32 h = 0;
  for (u32 i = 0; i < count; ++i) h = mix(h, shapes[i]->weight());
  return h;
}

typedef u32 (Shape::*ShapeQuery)() const;

u32 query_all(Shape* const* shapes, u32 count, ShapeQuery q) {
  u32 h = 0;
  for (u32 i = 0; i < count; ++i) h = mix(h, (shapes[i]->*q)());
  return h;
}

}  // namespace

extern "C" void classes_run(ClassResults* out) {
  out->weights[0] = total_weight(g_shapes, 3);
  const ShapeQuery queries[] = {&Shape::area, &Shape::sides, &Shape::weight, &Shape::id};
  for (u32 k = 0; k < 4; ++k) out->queries[k] = query_all(g_shapes, 3, queries[k]);
  u32 destroyed = 0;
  alignas(8) unsigned char room[2][sizeof(Badge)];
  Badge* a = new (room[0]) Badge(10, "first", &destroyed);
  Shape* b = new (room[1]) Badge(20, "second badge", &destroyed);
  const Named* named[] = {a, static_cast<Badge*>(b)};
  u32 h = 0;
  for (const Named* n : named) h = mix(h, n->name_hash());
  out->names[0] = h;
  Square local(5, 9);
  Shape* mixed[] = {a, &local, b};
  out->weights[1] = total_weight(mixed, 3);
  const Named* last = static_cast<Badge*>(b);
  a->~Badge();
  last->~Named();
  out->destroyed[0] = destroyed;
  out->done[0] = CLASSES_DONE;
}
