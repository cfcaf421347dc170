/*
 * Turns the results of the code analysis and the translation into three tab-separated tables. Each
 * table function copies its rows out of the statistics, sorts them by image and address, and
 * prints a heading and one line per row, looking up the image's name and CPU by index. The
 * transfer and polling tables also disassemble the sites they name, which draws on the explored
 * instructions and the image bytes. The row order does not depend on the order in which images or
 * addresses were recorded, so tables from two runs can be compared line by line.
 */
#include "recompiler/analysis_tables.h"

#include <algorithm>
#include <format>
#include <tuple>
#include <vector>

#include "arm/llvm_disassembler.h"
#include "common/failure.h"
#include "common/file.h"
#include "cpu/layout.h"
#include "cpu/report_names.h"

namespace mvale {
namespace {

// at() checks the index. A negative one turns into a huge size_t and throws as well, instead of
// reading outside the vector.
const ProgramImage& image_at(const CodeAnalysis& analysis, s32 image) {
  return analysis.images.images.at(size_t(image));
}

std::string cpu_of(const CodeAnalysis& analysis, s32 image) {
  return std::string(cpu_name(image_at(analysis, image).cpu));
}

}  // namespace

std::string one_line(std::string_view text) {
  // The disassembler separates mnemonic and operands with tabs, which would split a table cell.
  std::string out;
  // A run of tabs and line feeds becomes one blank, and none is added at the start or after an
  // existing blank: "\tmov\tr0, r1\n" gives "mov r0, r1". Blanks already in the text are kept as
  // they are.
  for (char ch : text) {
    if (ch == '\t' || ch == '\n') {
      if (!out.empty() && out.back() != ' ') out += ' ';
    } else {
      out += ch;
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

std::string llvm_table_text(std::string_view text, LlvmSource source) {
  std::string out = one_line(text);
  if (const std::string_view name = llvm_source_name(source); !name.empty()) out += std::format(" @ {}", name);
  return out;
}

std::string llvm_instruction_text(const CodeAnalysis& analysis, s32 image, u32 address) {
  if (address == 0) return "";
  // An image index out of range throws, whereas an address without an explored instruction only
  // gives an empty cell.
  const auto& instructions = analysis.explored.instructions.at(size_t(image));
  const auto it = instructions.find(address);
  if (it == instructions.end()) return "";
  const ProgramImage& img = image_at(analysis, image);
  LlvmDisassembler disassembler;
  try {
    // The mode comes from the exploration, because the same bytes decode differently as ARM and as
    // Thumb. When no disassembler can be opened the cell stays empty, and the tables are still
    // written.
    open_llvm_disassembler(disassembler, img.cpu == Cpu::arm9, it->second.thumb);
  } catch (const Failure&) {
    return "";
  }
  // Relies on the address lying inside the image: the difference is unsigned and would wrap below
  // the base.
  const u32 offset = address - img.base;
  // An instruction takes at most 4 bytes, but fewer may be left at the end. In an image of 0x102
  // bytes, offset 0x100 leaves 2, enough for a 16-bit Thumb instruction.
  const size_t length = std::min<size_t>(4, img.bytes.size() - offset);
  std::string text;
  LlvmSource source = LlvmSource::own_target;
  // A result of 0 means that nothing was decoded.
  if (llvm_disassemble(disassembler, ByteSpan(img.bytes.data() + offset, length), address, text, &source) == 0)
    return "";
  return llvm_table_text(text, source);
}

std::string transfer_classes_text(const CodeAnalysis& analysis, const emit::Stats& stats) {
  std::vector<TransferClassRow> rows = stats.transfers;
  // Stable, so several rows for one address keep the order in which they were recorded.
  std::stable_sort(rows.begin(), rows.end(), [](const TransferClassRow& a, const TransferClassRow& b) {
    return std::tie(a.image, a.address) < std::tie(b.image, b.address);
  });
  // The heading's eight columns must match the order of the format string below.
  std::string text = "cpu\timage\taddress\tmode\tkind\tclass\tdetail\tinstruction\n";
  for (const TransferClassRow& row : rows) {
    const s32 image = s32(row.image);
    text += std::format("{}\t{}\t0x{:08x}\t{}\t{}\t{}\t{}\t{}\n", cpu_of(analysis, image),
                        image_at(analysis, image).name, row.address, row.thumb ? "thumb" : "arm", row.kind,
                        row.class_of_target, row.detail, llvm_instruction_text(analysis, image, row.address));
  }
  return text;
}

std::string polling_loops_text(const CodeAnalysis& analysis, const emit::Stats& stats) {
  std::vector<PollingLoop> rows = stats.polling_loops;
  std::stable_sort(rows.begin(), rows.end(), [](const PollingLoop& a, const PollingLoop& b) {
    return std::tie(a.image, a.head) < std::tie(b.image, b.head);
  });
  // Eleven columns, again in step with the format string in the loop.
  std::string text =
      "cpu\timage\tfunction\thead\tback_edges\tkind\tpolled\tregister\tread_by\texit_condition\t"
      "also_ended_by_a_counter\n";
  for (const PollingLoop& row : rows) {
    const ProgramImage& image = image_at(analysis, row.image);
    std::string back_edges;
    // Joined with commas inside one cell, as in "0x02000010,0x02000024".
    for (u32 edge : row.back_edges) back_edges += std::format("{}0x{:08x}", back_edges.empty() ? "" : ",", edge);
    // A polled address of 0 marks a loop whose address is not a known constant.
    const std::string polled =
        row.polled_address == 0 ? std::string("computed address") : std::format("0x{:08x}", row.polled_address);
    // Only an I/O address has a register name; for other addresses the cell stays empty.
    const bool io = is_io(row.polled_address);
    const std::string reg = io ? io_register_name(image.cpu, row.polled_address) : std::string();
    // The comparison and the exit instruction share a cell, separated by " ; ". Without text for
    // the comparison the exit instruction is left out too.
    std::string exit = llvm_instruction_text(analysis, row.image, row.compare_site);
    if (!exit.empty()) exit += " ; " + llvm_instruction_text(analysis, row.image, row.exit_site);
    text += std::format("{}\t{}\t0x{:08x}\t0x{:08x}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\n", cpu_name(image.cpu), image.name,
                        row.function, row.head, back_edges, row.kind_name, polled, reg,
                        llvm_instruction_text(analysis, row.image, row.reading_site), exit,
                        row.also_ended_by_a_counter ? "yes" : "no");
  }
  return text;
}

std::string video_mirror_sites_text(const CodeAnalysis& analysis, const emit::Stats& stats) {
  std::vector<emit::VideoMirrorSite> rows = stats.video_mirror_sites;
  // The key is a tuple of references into the row, so it must not outlive the row it came from. It
  // covers every field that is printed, so rows with equal keys would give identical lines.
  const auto key = [](const emit::VideoMirrorSite& s) { return std::tie(s.image, s.address, s.accessed, s.store); };
  std::sort(rows.begin(), rows.end(), [&](const auto& a, const auto& b) { return key(a) < key(b); });
  // unique only drops neighbours, so it depends on the sort above. One instruction keeps several
  // rows when it accesses different addresses.
  rows.erase(std::unique(rows.begin(), rows.end(), [&](const auto& a, const auto& b) { return key(a) == key(b); }),
             rows.end());
  std::string text = "cpu\timage\tsite\taddress\taccess\n";
  for (const emit::VideoMirrorSite& row : rows) {
    text += std::format("{}\t{}\t0x{:08x}\t0x{:08x}\t{}\n", cpu_of(analysis, row.image),
                        image_at(analysis, row.image).name, row.address, row.accessed, row.store ? "store" : "load");
  }
  return text;
}

// The files are replaced one after another, each once its text is complete. If a later one throws,
// the earlier ones already hold the new tables.
void write_analysis_tables(const CodeAnalysis& analysis, const emit::Stats& stats,
                           const std::filesystem::path& knowledge_folder) {
  replace_text_file(knowledge_folder / "transfer_classes.tsv", transfer_classes_text(analysis, stats));
  replace_text_file(knowledge_folder / "polling_loops.tsv", polling_loops_text(analysis, stats));
  replace_text_file(knowledge_folder / "video_mirror_sites.tsv", video_mirror_sites_text(analysis, stats));
}

}  // namespace mvale
