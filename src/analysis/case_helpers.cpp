// The Thumb case helpers by their code, and what each does for one index.
#include "analysis/case_helpers.h"

#include <array>
#include <span>

namespace mvale {
namespace {

constexpr std::array<u16, 9> kUqi = {0xB402, 0x4671, 0x0849, 0x0049, 0x5C09, 0x0049, 0x448E, 0xBC02, 0x4770};
constexpr std::array<u16, 9> kSqi = {0xB402, 0x4671, 0x0849, 0x0049, 0x5609, 0x0049, 0x448E, 0xBC02, 0x4770};
constexpr std::array<u16, 10> kUhi = {0xB403, 0x4671, 0x0849, 0x0040, 0x0049, 0x5A09, 0x0049, 0x448E, 0xBC03, 0x4770};
constexpr std::array<u16, 10> kShi = {0xB403, 0x4671, 0x0849, 0x0040, 0x0049, 0x5E09, 0x0049, 0x448E, 0xBC03, 0x4770};
constexpr std::array<u16, 11> kSi = {0xB403, 0x4671, 0x3102, 0x0889, 0x0080, 0x0089,
                                     0x5808, 0x1840, 0x4686, 0xBC03, 0x46F7};

bool matches(const ProgramImage& image, u32 address, std::span<const u16> code) {
  if (!image.holds(address) || address - image.base + 2 * code.size() > image.size) return false;
  const u8* p = image.bytes.data() + (address - image.base);
  for (size_t k = 0; k < code.size(); ++k) {
    if (u16(p[2 * k] | (p[2 * k + 1] << 8)) != code[k]) return false;
  }
  return true;
}

std::optional<u32> read(const ProgramImage& image, u32 address, u32 width) {
  if (!image.holds(address) || address - image.base + width > image.size) return std::nullopt;
  const u8* p = image.bytes.data() + (address - image.base);
  u32 value = 0;
  for (u32 k = 0; k < width; ++k) value |= u32(p[k]) << (8 * k);
  return value;
}

u32 word_table(u32 site) { return (site + 7) & ~3u; }

}  // namespace

CaseHelper case_helper_at(const ProgramImage& image, u32 address) {
  if (address & 1) return CaseHelper::none;
  if (matches(image, address, kUqi)) return CaseHelper::uqi;
  if (matches(image, address, kSqi)) return CaseHelper::sqi;
  if (matches(image, address, kUhi)) return CaseHelper::uhi;
  if (matches(image, address, kShi)) return CaseHelper::shi;
  if (matches(image, address, kSi)) return CaseHelper::si;
  return CaseHelper::none;
}

CaseHelper find_case_helper(const ImageSet& images, Cpu cpu, s32 context, u32 address) {
  const s32 r = images.find_image(cpu, address, context);
  if (r < 0) return CaseHelper::none;
  const ProgramImage& image = images.images[size_t(r)];
  const CaseHelper direct = case_helper_at(image, address);
  if (direct != CaseHelper::none || (address & 3)) return direct;
  const auto first = read(image, address, 2);
  const auto load = read(image, address + 4, 4);
  const auto branch = read(image, address + 8, 4);
  const auto word = read(image, address + 12, 4);
  if (!first || *first != 0x4778 || !load || *load != 0xE59FC000 || !branch || *branch != 0xE12FFF1C || !word ||
      !(*word & 1))
    return CaseHelper::none;
  const s32 h = images.find_image(cpu, *word & ~1u, r);
  return h < 0 ? CaseHelper::none : case_helper_at(images.images[size_t(h)], *word & ~1u);
}

std::optional<u32> case_helper_veneer_word(const ImageSet& images, Cpu cpu, s32 context, u32 address) {
  const s32 r = images.find_image(cpu, address, context);
  if (r < 0 || case_helper_at(images.images[size_t(r)], address) != CaseHelper::none ||
      find_case_helper(images, cpu, context, address) == CaseHelper::none)
    return std::nullopt;
  return read(images.images[size_t(r)], address + 12, 4);
}

u32 case_table_start(CaseHelper helper, u32 site) { return helper == CaseHelper::si ? word_table(site) : site + 4; }

u32 case_table_extent(CaseHelper helper, u32 site, u32 entries) {
  switch (helper) {
    case CaseHelper::uqi:
    case CaseHelper::sqi: return (entries + 1) & ~1u;
    case CaseHelper::uhi:
    case CaseHelper::shi: return 2 * entries;
    case CaseHelper::si: return word_table(site) - (site + 4) + 4 * entries;
    case CaseHelper::none: break;
  }
  return 0;
}

std::optional<CaseStep> case_helper_step(const ProgramImage& image, CaseHelper helper, u32 site, u32 index) {
  const u32 link = site + 5;  // the BL's return address, Thumb
  CaseStep step;
  if (helper == CaseHelper::si) {
    // ADDS R0, R0, R1 of the entry and the table's address; MOV PC, LR.
    const u32 table = word_table(site);
    const auto entry = read(image, table + 4 * index, 4);
    if (!entry) return std::nullopt;
    const u32 sum = *entry + table;
    step.link = sum;
    step.target = sum & ~1u;
    step.n = (sum >> 31) != 0;
    step.z = sum == 0;
    step.c = sum < table;
    step.v = ((~(*entry ^ table) & (*entry ^ sum)) >> 31) != 0;
    step.sets_v = true;
    step.saves_r0 = true;
    return step;
  }
  const bool halfword = helper == CaseHelper::uhi || helper == CaseHelper::shi;
  const bool is_signed = helper == CaseHelper::sqi || helper == CaseHelper::shi;
  const auto raw = read(image, site + 4 + (halfword ? 2 * index : index), halfword ? 2 : 1);
  if (!raw) return std::nullopt;
  u32 entry = *raw;
  if (is_signed) entry = halfword ? u32(s32(s16(u16(entry)))) : u32(s32(s8(u8(entry))));
  // LSLS R1, R1, #1 of the entry sets N, Z and C; ADD LR, R1 and BX LR follow.
  const u32 doubled = entry << 1;
  step.n = (doubled >> 31) != 0;
  step.z = doubled == 0;
  step.c = (entry >> 31) != 0;
  step.link = link + doubled;
  step.target = step.link & ~1u;
  step.saves_r0 = halfword;
  return step;
}

}  // namespace mvale
