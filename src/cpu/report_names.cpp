/*
 * Turns guest addresses and BIOS call numbers into text by scanning constant tables, with computed
 * names for the ARM7's sound channels and wireless range. io_register_name_to does the formatting
 * through NameBuffer, which writes into the caller's storage, and io_register_name wraps it with a
 * local buffer. Register look-ups go through io_register_row_at, which tries the rows common to
 * both CPUs before those of the asking CPU. No mutable state is shared between calls.
 */
#include "cpu/report_names.h"

#include <array>

#include "host/signal_safe.h"

namespace mvale {
namespace {

// Covers the bytes from address up to, but not including, address + width. The address is absolute
// except in kEngineRows, where it is relative to an engine base.
struct Row {
  u32 address;
  u8 width;
  std::string_view name;
};

// These rows are searched first on either CPU, so a row here hides any row for the same byte in
// the tables below. Registers whose name depends on the CPU, such as the one at 0x04000204, belong
// in the per-CPU tables instead.
constexpr Row kCommonRows[] = {
    {0x04000004, 2, "DISPSTAT"},    {0x04000006, 2, "VCOUNT"},     {0x040000B0, 4, "DMA0SAD"},
    {0x040000B4, 4, "DMA0DAD"},     {0x040000B8, 4, "DMA0CNT"},    {0x040000BC, 4, "DMA1SAD"},
    {0x040000C0, 4, "DMA1DAD"},     {0x040000C4, 4, "DMA1CNT"},    {0x040000C8, 4, "DMA2SAD"},
    {0x040000CC, 4, "DMA2DAD"},     {0x040000D0, 4, "DMA2CNT"},    {0x040000D4, 4, "DMA3SAD"},
    {0x040000D8, 4, "DMA3DAD"},     {0x040000DC, 4, "DMA3CNT"},    {0x04000100, 2, "TM0CNT_L"},
    {0x04000102, 2, "TM0CNT_H"},    {0x04000104, 2, "TM1CNT_L"},   {0x04000106, 2, "TM1CNT_H"},
    {0x04000108, 2, "TM2CNT_L"},    {0x0400010A, 2, "TM2CNT_H"},   {0x0400010C, 2, "TM3CNT_L"},
    {0x0400010E, 2, "TM3CNT_H"},    {0x04000130, 2, "KEYINPUT"},   {0x04000132, 2, "KEYCNT"},
    {0x04000180, 4, "IPCSYNC"},     {0x04000184, 4, "IPCFIFOCNT"}, {0x04000188, 4, "IPCFIFOSEND"},
    {0x040001A0, 2, "AUXSPICNT"},   {0x040001A2, 2, "AUXSPIDATA"}, {0x040001A4, 4, "ROMCTRL"},
    {0x040001A8, 8, "CARDCMD"},     {0x040001B0, 4, "ENCSEED0_L"}, {0x040001B4, 4, "ENCSEED1_L"},
    {0x040001B8, 2, "ENCSEED0_H"},  {0x040001BA, 2, "ENCSEED1_H"}, {0x04000208, 4, "IME"},
    {0x04000210, 4, "IE"},          {0x04000214, 4, "IF"},         {0x04000300, 1, "POSTFLG"},
    {0x04100000, 4, "IPCFIFORECV"}, {0x04100010, 4, "CARDDATA"},
};

// Wide rows stand for whole tables or ports: 0x04000390 falls into the 64 bytes of TOON_TABLE and
// is reported as TOON_TABLE+16.
constexpr Row kArm9Rows[] = {
    {0x04000060, 2, "DISP3DCNT"},      {0x04000064, 4, "DISPCAPCNT"},     {0x04000068, 4, "DISP_MMEM_FIFO"},
    {0x040000E0, 4, "DMA0FILL"},       {0x040000E4, 4, "DMA1FILL"},       {0x040000E8, 4, "DMA2FILL"},
    {0x040000EC, 4, "DMA3FILL"},       {0x04000204, 2, "EXMEMCNT"},       {0x04000240, 1, "VRAMCNT_A"},
    {0x04000241, 1, "VRAMCNT_B"},      {0x04000242, 1, "VRAMCNT_C"},      {0x04000243, 1, "VRAMCNT_D"},
    {0x04000244, 1, "VRAMCNT_E"},      {0x04000245, 1, "VRAMCNT_F"},      {0x04000246, 1, "VRAMCNT_G"},
    {0x04000247, 1, "WRAMCNT"},        {0x04000248, 1, "VRAMCNT_H"},      {0x04000249, 1, "VRAMCNT_I"},
    {0x04000280, 4, "DIVCNT"},         {0x04000290, 8, "DIV_NUMER"},      {0x04000298, 8, "DIV_DENOM"},
    {0x040002A0, 8, "DIV_RESULT"},     {0x040002A8, 8, "DIVREM_RESULT"},  {0x040002B0, 4, "SQRTCNT"},
    {0x040002B4, 4, "SQRT_RESULT"},    {0x040002B8, 8, "SQRT_PARAM"},     {0x04000304, 2, "POWCNT1"},
    {0x04000320, 1, "RDLINES_COUNT"},  {0x04000330, 16, "EDGE_COLOR"},    {0x04000340, 1, "ALPHA_TEST_REF"},
    {0x04000350, 4, "CLEAR_COLOR"},    {0x04000354, 2, "CLEAR_DEPTH"},    {0x04000356, 2, "CLRIMAGE_OFFSET"},
    {0x04000358, 4, "FOG_COLOR"},      {0x0400035C, 2, "FOG_OFFSET"},     {0x04000360, 32, "FOG_TABLE"},
    {0x04000380, 64, "TOON_TABLE"},    {0x04000400, 64, "GXFIFO"},        {0x04000440, 4, "MTX_MODE"},
    {0x04000444, 4, "MTX_PUSH"},       {0x04000448, 4, "MTX_POP"},        {0x0400044C, 4, "MTX_STORE"},
    {0x04000450, 4, "MTX_RESTORE"},    {0x04000454, 4, "MTX_IDENTITY"},   {0x04000458, 4, "MTX_LOAD_4x4"},
    {0x0400045C, 4, "MTX_LOAD_4x3"},   {0x04000460, 4, "MTX_MULT_4x4"},   {0x04000464, 4, "MTX_MULT_4x3"},
    {0x04000468, 4, "MTX_MULT_3x3"},   {0x0400046C, 4, "MTX_SCALE"},      {0x04000470, 4, "MTX_TRANS"},
    {0x04000480, 4, "COLOR"},          {0x04000484, 4, "NORMAL"},         {0x04000488, 4, "TEXCOORD"},
    {0x0400048C, 4, "VTX_16"},         {0x04000490, 4, "VTX_10"},         {0x04000494, 4, "VTX_XY"},
    {0x04000498, 4, "VTX_XZ"},         {0x0400049C, 4, "VTX_YZ"},         {0x040004A0, 4, "VTX_DIFF"},
    {0x040004A4, 4, "POLYGON_ATTR"},   {0x040004A8, 4, "TEXIMAGE_PARAM"}, {0x040004AC, 4, "PLTT_BASE"},
    {0x040004C0, 4, "DIF_AMB"},        {0x040004C4, 4, "SPE_EMI"},        {0x040004C8, 4, "LIGHT_VECTOR"},
    {0x040004CC, 4, "LIGHT_COLOR"},    {0x040004D0, 4, "SHININESS"},      {0x04000500, 4, "BEGIN_VTXS"},
    {0x04000504, 4, "END_VTXS"},       {0x04000540, 4, "SWAP_BUFFERS"},   {0x04000580, 4, "VIEWPORT"},
    {0x040005C0, 4, "BOX_TEST"},       {0x040005C4, 4, "POS_TEST"},       {0x040005C8, 4, "VEC_TEST"},
    {0x04000600, 4, "GXSTAT"},         {0x04000604, 4, "RAM_COUNT"},      {0x04000610, 2, "DISP_1DOT_DEPTH"},
    {0x04000620, 16, "POS_RESULT"},    {0x04000630, 8, "VEC_RESULT"},     {0x04000640, 64, "CLIPMTX_RESULT"},
    {0x04000680, 36, "VECMTX_RESULT"},
};

// Offsets from the 2D engine's base (0x04000000 for A, 0x04001000 for B).
constexpr Row kEngineRows[] = {
    {0x000, 4, "DISPCNT"}, {0x008, 2, "BG0CNT"},   {0x00A, 2, "BG1CNT"},  {0x00C, 2, "BG2CNT"},
    {0x00E, 2, "BG3CNT"},  {0x010, 2, "BG0HOFS"},  {0x012, 2, "BG0VOFS"}, {0x014, 2, "BG1HOFS"},
    {0x016, 2, "BG1VOFS"}, {0x018, 2, "BG2HOFS"},  {0x01A, 2, "BG2VOFS"}, {0x01C, 2, "BG3HOFS"},
    {0x01E, 2, "BG3VOFS"}, {0x020, 2, "BG2PA"},    {0x022, 2, "BG2PB"},   {0x024, 2, "BG2PC"},
    {0x026, 2, "BG2PD"},   {0x028, 4, "BG2X"},     {0x02C, 4, "BG2Y"},    {0x030, 2, "BG3PA"},
    {0x032, 2, "BG3PB"},   {0x034, 2, "BG3PC"},    {0x036, 2, "BG3PD"},   {0x038, 4, "BG3X"},
    {0x03C, 4, "BG3Y"},    {0x040, 2, "WIN0H"},    {0x042, 2, "WIN1H"},   {0x044, 2, "WIN0V"},
    {0x046, 2, "WIN1V"},   {0x048, 2, "WININ"},    {0x04A, 2, "WINOUT"},  {0x04C, 2, "MOSAIC"},
    {0x050, 2, "BLDCNT"},  {0x052, 2, "BLDALPHA"}, {0x054, 2, "BLDY"},    {0x06C, 2, "MASTER_BRIGHT"},
};

// The same address may carry another name than on the ARM9: 0x04000240 is VRAMSTAT here and
// VRAMCNT_A there. The sound channels at 0x04000400-0x040004FF have no rows, since
// add_sound_register computes their names.
constexpr Row kArm7Rows[] = {
    {0x04000120, 4, "SIODATA32"},  {0x04000128, 4, "SIOCNT"},     {0x04000134, 2, "RCNT"},
    {0x04000136, 2, "EXTKEYIN"},   {0x04000138, 1, "RTC"},        {0x040001C0, 2, "SPICNT"},
    {0x040001C2, 2, "SPIDATA"},    {0x04000204, 2, "EXMEMSTAT"},  {0x04000206, 2, "WIFIWAITCNT"},
    {0x04000240, 1, "VRAMSTAT"},   {0x04000241, 1, "WRAMSTAT"},   {0x04000301, 1, "HALTCNT"},
    {0x04000304, 2, "POWCNT2"},    {0x04000308, 4, "BIOSPROT"},   {0x04000500, 2, "SOUNDCNT"},
    {0x04000504, 2, "SOUNDBIAS"},  {0x04000508, 1, "SNDCAP0CNT"}, {0x04000509, 1, "SNDCAP1CNT"},
    {0x04000510, 4, "SNDCAP0DAD"}, {0x04000514, 2, "SNDCAP0LEN"}, {0x04000518, 4, "SNDCAP1DAD"},
    {0x0400051C, 2, "SNDCAP1LEN"},
};

// Adding or dropping a row stops the build until the count here is changed too, which catches
// accidental edits of the tables.
static_assert(std::size(kCommonRows) == 41 && std::size(kArm9Rows) == 82 && std::size(kEngineRows) == 36 &&
              std::size(kArm7Rows) == 22);

// The first matching row wins, and `out` is left alone when there is none, so calls can be chained
// over several tables.
template <std::size_t N>
bool find_row(const Row (&rows)[N], u32 base, u32 address, RegisterNameRow& out) {
  for (const Row& row : rows) {
    u32 first = base + row.address;
    // The lower bound is tested first so that the unsigned subtraction cannot wrap. With base
    // 0x04001000 and address 0x04001009, the BG0CNT row starts at 0x04001008, the difference 1 is
    // below its width 2, and the offset becomes 1.
    if (address >= first && address - first < row.width) {
      out = {first, row.width, row.name, address - first};
      return true;
    }
  }
  return false;
}

// Appends into a fixed buffer, always NUL-terminated, cutting what does not fit.
struct NameBuffer {
  char* out;
  std::size_t size;
  std::size_t used = 0;

  // One byte is held back for the terminator, so a buffer of 8 takes at most 7 characters. A size
  // of 0 writes nothing at all, and `used` stays below any other size, which keeps the terminator
  // inside the buffer.
  void add(std::string_view text) {
    for (char ch : text)
      if (used + 1 < size) out[used++] = ch;
    if (size != 0) out[used] = '\0';
  }
  // The helper's temporary lives until the end of the full expression, so its view stays valid
  // while add copies from it.
  void add_decimal(u32 value) { add(host::decimal_text(u64{value}).view()); }
  // Only the low 16 bits are printed.
  void add_hex4(u32 value) { add(host::hex_text(value & 0xFFFF, 4).view()); }
};

// The two flags tell which CPU's BIOS has the function; a number can exist on one and not on the
// other.
struct SwiName {
  u32 number;
  std::string_view name;
  bool arm9;
  bool arm7;
};

// Gaps are deliberate in the look-up: a number without a row, such as 0x0A, gives an empty name.
constexpr SwiName kSwiNames[] = {
    {0x00, "SoftReset", true, true},
    {0x03, "WaitByLoop", true, true},
    {0x04, "IntrWait", true, true},
    {0x05, "VBlankIntrWait", true, true},
    {0x06, "Halt", true, true},
    {0x07, "Sleep", false, true},
    {0x08, "SoundBias", false, true},
    {0x09, "Div", true, true},
    {0x0B, "CpuSet", true, true},
    {0x0C, "CpuFastSet", true, true},
    {0x0D, "Sqrt", true, true},
    {0x0E, "GetCRC16", true, true},
    {0x0F, "IsDebugger", true, true},
    {0x10, "BitUnPack", true, true},
    {0x11, "LZ77UnCompReadNormalWrite8bit", true, true},
    {0x12, "LZ77UnCompReadByCallbackWrite16bit", true, true},
    {0x13, "HuffUnCompReadByCallback", true, true},
    {0x14, "RLUnCompReadNormalWrite8bit", true, true},
    {0x15, "RLUnCompReadByCallbackWrite16bit", true, true},
    {0x16, "Diff8bitUnFilterWrite8bit", true, false},
    {0x18, "Diff16bitUnFilter", true, false},
    {0x1A, "GetSineTable", false, true},
    {0x1B, "GetPitchTable", false, true},
    {0x1C, "GetVolumeTable", false, true},
    {0x1D, "GetBootProcs", false, true},
    {0x1F, "CustomPost", true, true},
};

}  // namespace

// A default row, with an empty name, means that nothing matched. The engine table is tried twice,
// once per base, and gives the same name both times; only the returned address tells the engines
// apart.
RegisterNameRow io_register_row_at(Cpu cpu, u32 address) {
  RegisterNameRow row;
  if (find_row(kCommonRows, 0, address, row)) return row;
  if (cpu == Cpu::arm9) {
    if (find_row(kArm9Rows, 0, address, row) || find_row(kEngineRows, 0x04000000, address, row) ||
        find_row(kEngineRows, 0x04001000, address, row))
      return row;
  } else if (find_row(kArm7Rows, 0, address, row)) {
    return row;
  }
  return {};
}

namespace {

// The offset is decimal, and the first byte of a register gets no suffix.
void add_offset(NameBuffer& name, u32 offset) {
  if (offset == 0) return;
  name.add("+");
  name.add_decimal(offset);
}

// Sound channels: 16 bytes each, CNT 0-3, SAD 4-7, TMR 8-9, PNT 10-11, LEN 12-15.
void add_sound_register(NameBuffer& name, u32 address) {
  struct Field {
    u32 first;
    std::string_view name;
  };
  // The entries must stay in ascending order: the loop below has no break and keeps the last field
  // that starts at or before the byte.
  static constexpr Field kFields[] = {{0, "CNT"}, {4, "SAD"}, {8, "TMR"}, {10, "PNT"}, {12, "LEN"}};
  u32 low = address & 15;
  const Field* field = &kFields[0];
  for (const Field& f : kFields)
    if (low >= f.first) field = &f;
  name.add("SOUND");
  // For 0x0400047E, 0x7E / 16 gives channel 7 and the low four bits give 14, which falls in LEN
  // starting at 12: the result is SOUND7LEN+2.
  name.add_decimal((address - 0x04000400) / 16);
  name.add(field->name);
  add_offset(name, low - field->first);
}

void add_wifi_register(NameBuffer& name, u32 address) {
  // Only the low 16 bits count, so the names repeat every 64 KiB. For 0x04804010 they are 0x4010,
  // which is 0x10 bytes into the RAM window.
  u32 low = address & 0xFFFF;
  if (low >= 0x4000 && low < 0x6000) {
    name.add("WIFI_RAM+0x");
    name.add_hex4(low - 0x4000);
  } else {
    name.add("WIFI+0x");
    name.add_hex4(low);
  }
}

}  // namespace

void io_register_name_to(Cpu cpu, u32 address, char* out, std::size_t size) {
  NameBuffer name{out, size};
  // Adding nothing still writes the terminator, so the buffer holds a valid empty string from the
  // start.
  name.add("");
  // This range must be limited to the ARM7: on the ARM9 the same addresses hold GXFIFO and the
  // geometry commands, which come from the table.
  if (cpu != Cpu::arm9 && address >= 0x04000400 && address < 0x04000500) {
    add_sound_register(name, address);
    return;
  }
  if (cpu != Cpu::arm9 && address >= 0x04800000 && address < 0x05000000) {
    add_wifi_register(name, address);
    return;
  }
  RegisterNameRow row = io_register_row_at(cpu, address);
  if (row.name.empty()) {
    name.add("?");
    return;
  }
  name.add(row.name);
  // The engine suffix goes between name and offset: 0x04001009 finds the row at 0x04001008 and
  // becomes BG0CNT, then _B, then +1.
  if (cpu == Cpu::arm9 && row.address >= 0x04001000 && row.address < 0x04002000) name.add("_B");
  add_offset(name, row.offset);
}

std::string io_register_name(Cpu cpu, u32 address) {
  // The longest names in the tables, with suffix and offset, stay well under 64 characters, so
  // nothing is cut here.
  char text[64];
  io_register_name_to(cpu, address, text, sizeof(text));
  return text;
}

// A known number that the asking CPU lacks gives the same empty result as an unknown one: 0x07 is
// Sleep on the ARM7 and empty on the ARM9. The returned view points at a string literal and stays
// valid.
std::string_view swi_name(Cpu cpu, u32 number) {
  for (const SwiName& entry : kSwiNames)
    if (entry.number == number) return (cpu == Cpu::arm9 ? entry.arm9 : entry.arm7) ? entry.name : "";
  return {};
}

std::string_view region_name(Cpu cpu, u32 address) {
  if (cpu == Cpu::arm9) {
    // This must come before the main RAM test, whose range contains it. The bounds are constants
    // and do not follow the CP15 region word that place_tcm uses.
    if (address >= 0x027C0000 && address <= 0x027C3FFF) return "DTCM";
    // From here on the tests run upward, and each relies on the earlier ones having returned for
    // lower addresses, so their order matters.
    if (address < 0x02000000) return "ITCM";
    if (address <= 0x02FFFFFF) return "main RAM";
    if (address <= 0x03FFFFFF) return "shared WRAM";
    if (address <= 0x04FFFFFF) return "I/O";
    if (address <= 0x05FFFFFF) return "palettes";
    if (address <= 0x06FFFFFF) return "VRAM";
    if (address <= 0x07FFFFFF) return "OAM";
    if (address <= 0x09FFFFFF) return "GBA slot ROM";
    if (address <= 0x0AFFFFFF) return "GBA slot RAM";
    // This takes in everything from 0x0B000000 up to 0xFFFEFFFF.
    if (address < 0xFFFF0000) return "unmapped";
    return "BIOS";
  }
  if (address <= 0x00003FFF) return "BIOS";
  if (address <= 0x01FFFFFF) return "unmapped";
  if (address <= 0x02FFFFFF) return "main RAM";
  // The split at 0x03800000 is fixed and independent of WRAMCNT: even with setting 0, where the
  // ARM7's own RAM is mirrored below it, those addresses are named shared WRAM.
  if (address < 0x03800000) return "shared WRAM";
  if (address <= 0x03FFFFFF) return "ARM7 WRAM";
  if (address <= 0x047FFFFF) return "I/O";
  if (address <= 0x04FFFFFF) return "wireless";
  // The remaining ranges have gaps between them, so both bounds are tested; 0x05000000 and
  // 0x07000000, for instance, fall through to the last line.
  if (address >= 0x06000000 && address <= 0x06FFFFFF) return "VRAM";
  if (address >= 0x08000000 && address <= 0x0AFFFFFF) return "GBA slot";
  return "unmapped";
}

}  // namespace mvale
