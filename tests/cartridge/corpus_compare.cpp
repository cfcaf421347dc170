// Compares what copies of the cartridge's C corpus (and the ARM7's far calls) stored in a run's
// main RAM with the same C compiled for the host, field by field as manifest/results.tsv names them.
// Usage: corpus_compare RAM_FILE RESULTS_TSV COPY...   (COPY far_calls: the far calls' region;
// exit 0: every field of every copy agrees)
#include <cstdio>
#include <exception>
#include <map>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "common/classes.h"
#include "common/corpus.h"
#include "common/far_calls.h"
#include "common/file.h"
#include "common/tsv.h"

extern "C" {
struct CorpusResults;
void corpus_run_host(CorpusResults* out);
}

namespace mvale {
namespace {

constexpr u32 kMainRam = 0x02000000;

// The far calls' results on the host, as named words.
std::map<std::string, std::vector<u32>> host_far_calls() {
  std::vector<u32> words(FAR_CALLS_RESULTS_SIZE / 4);
  far_calls_run(reinterpret_cast<FarCallResults*>(words.data()));
  std::map<std::string, std::vector<u32>> out;
  size_t at = 0;
#define FAR_CALLS_HOST_FIELD(name, count)                                                                       \
  out[#name] =                                                                                                  \
      std::vector<u32>(words.begin() + static_cast<long>(at), words.begin() + static_cast<long>(at + (count))); \
  at += (count);
  FAR_CALLS_RESULT_FIELDS(FAR_CALLS_HOST_FIELD)
#undef FAR_CALLS_HOST_FIELD
  return out;
}

// The C++ classes' results on the host, as named words.
std::map<std::string, std::vector<u32>> host_classes() {
  std::vector<u32> words(CLASSES_RESULTS_SIZE / 4);
  classes_run(reinterpret_cast<ClassResults*>(words.data()));
  std::map<std::string, std::vector<u32>> out;
  size_t at = 0;
#define CLASSES_HOST_FIELD(name, count)                                                                         \
  out[#name] =                                                                                                  \
      std::vector<u32>(words.begin() + static_cast<long>(at), words.begin() + static_cast<long>(at + (count))); \
  at += (count);
  CLASSES_RESULT_FIELDS(CLASSES_HOST_FIELD)
#undef CLASSES_HOST_FIELD
  return out;
}

// The host's results as named words, in the order of the field list.
std::map<std::string, std::vector<u32>> host_results() {
  std::vector<u32> words(CORPUS_COPY_SIZE / 4);
  corpus_run_host(reinterpret_cast<CorpusResults*>(words.data()));
  std::map<std::string, std::vector<u32>> out;
  size_t at = 0;
#define CORPUS_HOST_FIELD(name, count)                                                                          \
  out[#name] =                                                                                                  \
      std::vector<u32>(words.begin() + static_cast<long>(at), words.begin() + static_cast<long>(at + (count))); \
  at += (count);
  CORPUS_RESULT_FIELDS(CORPUS_HOST_FIELD)
#undef CORPUS_HOST_FIELD
  return out;
}

int run(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: corpus_compare RAM_FILE RESULTS_TSV COPY...\n");
    return 2;
  }
  const Bytes ram = read_file(argv[1], 0x400000);
  const TsvTable table = read_tsv(argv[2]);
  const auto corpus_expected = host_results();
  const auto far_calls_expected = host_far_calls();
  const auto classes_expected = host_classes();
  u32 differences = 0;
  for (int a = 3; a < argc; ++a) {
    // The far calls and the classes have regions of their own; the rest are copies of the corpus.
    const std::string name = argv[a];
    const bool own_region = name == "far_calls" || name == "classes";
    const std::string region = own_region ? name : "corpus_" + name;
    const auto& expected = name == "far_calls" ? far_calls_expected : name == "classes" ? classes_expected
                                                                                          : corpus_expected;
    u32 fields = 0;
    bool ran = true;
    for (const auto& row : table.rows) {
      if (!ran) break;
      if (row.size() < 4 || row[0] != region) continue;
      ++fields;
      const u32 address = static_cast<u32>(std::stoul(row[2], nullptr, 16));
      const auto want = expected.find(row[1]);
      if (want == expected.end()) {
        std::printf("%s: the host has no field %s\n", argv[a], row[1].c_str());
        ++differences;
        continue;
      }
      for (size_t w = 0; w < want->second.size(); ++w) {
        const u32 got = load_u32(ram, address - kMainRam + 4 * static_cast<u32>(w));
        if (row[1] == "done" && got != want->second[w]) {
          std::printf("%s: did not run to its end (done is 0x%08x)\n", argv[a], got);
          ++differences;
          ran = false;
          break;
        }
        if (got == want->second[w]) continue;
        std::printf("%s: %s[%zu] is 0x%08x, the host computes 0x%08x\n", argv[a], row[1].c_str(), w, got,
                    want->second[w]);
        ++differences;
      }
    }
    if (!ran) continue;
    if (fields == 0) {
      std::printf("%s: results.tsv names no field of this copy\n", argv[a]);
      ++differences;
    } else {
      std::printf("%s: %u fields compared\n", argv[a], fields);
    }
  }
  std::printf("%u differences\n", differences);
  return differences == 0 ? 0 : 1;
}

}  // namespace
}  // namespace mvale

int main(int argc, char** argv) {
  try {
    return mvale::run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "corpus_compare: %s\n", e.what());
    return 2;
  }
}
