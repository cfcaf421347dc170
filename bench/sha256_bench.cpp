// Prints SHA-256 throughput of both block functions over one file, read into
// memory first so that only hashing is timed. bench/sha256.sh puts it beside
// sha256sum on the same file.
#include <cstdio>
#include <exception>

#include "common/file.h"
#include "common/sha256.h"
#include "common/system_info.h"
#include "common/text.h"

namespace {

void measure(const char* name, mvale::Sha256BlockFunction function, const mvale::Bytes& data) {
  double best = 0;
  std::string digest;
  for (int round = 0; round < 3; ++round) {
    const mvale::s64 start = mvale::host_now_ns();
    mvale::Sha256 hasher(function);
    hasher.update(data);
    digest = mvale::to_hex(hasher.finish());
    const double seconds = static_cast<double>(mvale::host_now_ns() - start) / 1e9;
    const double mib_per_s = static_cast<double>(data.size()) / 1048576.0 / seconds;
    if (mib_per_s > best) best = mib_per_s;
  }
  std::printf("%-10s %10.1f MiB/s  %s\n", name, best, digest.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
    return 2;
  }
  try {
    const mvale::Bytes data = mvale::read_file(argv[1], 0x40000000);
    std::printf("%s: %s\n", argv[1], mvale::format_byte_count(data.size()).c_str());
    measure("portable", mvale::sha256_blocks_portable, data);
    if (mvale::has_sha_extensions()) {
      measure("sha-ni", mvale::sha256_blocks_shani, data);
    } else {
      std::printf("sha-ni     (this processor has no SHA instructions)\n");
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "error: %s\n", e.what());
    return 3;
  }
  return 0;
}
