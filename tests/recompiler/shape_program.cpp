/*
 * Turns a program's ELF and flat binary into an analysed ShapeProgram: the ELF gives the functions
 * and data ranges, the binary becomes image 0, and exploration from the entry point feeds the
 * building of function bodies.
 */
#include "shape_program.h"

#include "common/file.h"

namespace mvale::test {

std::unique_ptr<ShapeProgram> load_shape_program(const std::filesystem::path& folder, const std::string& name) {
  auto s = std::make_unique<ShapeProgram>();
  s->functions = read_elf_functions(folder / (name + ".elf"));
  s->data = read_elf_data_ranges(folder / (name + ".elf"));
  const bool arm7 = name.find("arm7") != std::string::npos;
  ProgramImage image;
  image.cpu = arm7 ? Cpu::arm7 : Cpu::arm9;
  image.name = "static";
  image.kind = ImageKind::code;
  image.base = arm7 ? 0x037F8000 : 0x02000000;
  image.bytes = read_file(folder / (name + ".bin"), u64(1) << 24);
  image.size = u32(image.bytes.size());
  s->images.images.push_back(std::move(image));
  s->images.overlay_base = 0x0215A0C0;
  s->images.overlay_end = 0x02200000;
  // Bit 0 carries the Thumb state into the entry point: a Thumb function at 0x02000100 gives
  // 0x02000101.
  for (const ElfFunction& f : s->functions)
    if (f.name == "start") s->start = f.address | (f.thumb ? 1u : 0u);
  s->explored = explore(s->images, {EntryPoint{s->start, EntryKind::entry, s->images.images[0].cpu}});
  s->program = build_function_bodies(s->images, s->explored);
  return s;
}

}  // namespace mvale::test
