/*
 * Checks SHA-256 against known digests, against the system's sha256sum, and between the portable
 * block function and the one using the processor's SHA instructions. Most tests run a Sha256
 * hasher with each usable block function and compare hex text. Input is fed whole, byte by byte or
 * in uneven chunks, since the split must not change the digest.
 */
#include "common/sha256.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

#include "common/bytes.h"
#include "common/failure.h"
#include "common/file.h"
#include "test_support.h"

namespace mvale {
namespace {

std::string hex_digest(Sha256BlockFunction function, ByteSpan bytes) {
  Sha256 hasher(function);
  hasher.update(bytes);
  return to_hex(hasher.finish());
}

// The portable function is always in the list. The other joins only if the processor has the
// instructions, as running it elsewhere would stop the test with an illegal instruction.
std::vector<Sha256BlockFunction> block_functions() {
  std::vector<Sha256BlockFunction> functions = {sha256_blocks_portable};
  if (has_sha_extensions()) functions.push_back(sha256_blocks_shani);
  return functions;
}

TEST(Sha256, StandardExamples) {
  for (Sha256BlockFunction function : block_functions()) {
    EXPECT_EQ(hex_digest(function, {}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(hex_digest(function, bytes_of("abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // This message is 56 bytes long, so its padding spills into a second block.
    EXPECT_EQ(hex_digest(function, bytes_of("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  }
  // The one-call helper must agree with the hasher.
  EXPECT_EQ(to_hex(sha256(bytes_of("abc"))), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Sha256, PaddingBoundariesAndIncrementalUpdates) {
  // Lengths around the one- and two-block padding boundary and whole blocks, fed
  // whole and byte by byte; both must agree with each other and across functions.
  const std::pair<std::size_t, const char*> known[] = {
      {55, "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
      {56, "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
      {64, "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
  };
  // Padding adds one marker byte and an 8-byte length: 55 + 9 = 64 just fills a block, 56 needs a
  // second one, and 64 leaves a block of padding alone.
  for (const auto& [length, digest] : known) {
    const std::string text(length, 'a');
    for (Sha256BlockFunction function : block_functions()) {
      EXPECT_EQ(hex_digest(function, bytes_of(text)), digest) << length;
      Sha256 bytewise(function);
      for (char c : text) bytewise.update(bytes_of(std::string_view(&c, 1)));
      EXPECT_EQ(to_hex(bytewise.finish()), digest) << length;
    }
  }
}

TEST(Sha256, FinishIsRepeatableAndTheHasherGoesOn) {
  Sha256 hasher;
  hasher.update(bytes_of("ab"));
  const Sha256Digest first = hasher.finish();
  // finish() must not disturb the running state: calling it again gives the same digest, and
  // adding c after ab gives the digest of abc.
  EXPECT_EQ(hasher.finish(), first);
  hasher.update(bytes_of("c"));
  EXPECT_EQ(to_hex(hasher.finish()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Sha256, BlockFunctionsAgreeOnUnalignedData) {
  if (!has_sha_extensions()) GTEST_SKIP() << "this processor has no SHA instructions";
  std::mt19937 random(12345);
  // The 200 spare bytes keep the largest offset plus the largest length, 13 + 65536, inside the
  // buffer.
  Bytes data(64 * 1024 + 200);
  for (u8& b : data) b = static_cast<u8>(random());
  for (std::size_t offset : {0u, 1u, 3u, 7u, 13u}) {
    for (std::size_t length : {0u, 1u, 63u, 64u, 65u, 1000u, 64u * 1024}) {
      const ByteSpan span(data.data() + offset, length);
      EXPECT_EQ(hex_digest(sha256_blocks_portable, span), hex_digest(sha256_blocks_shani, span))
          << offset << " " << length;
    }
  }
}

TEST(Sha256, LargeFileMatchesSha256sum) {
  const auto dir = testing_support::fresh_folder();
  const auto path = dir / "large.bin";
  std::mt19937_64 random(99);
  Bytes data(48 * 1024 * 1024 + 37);
  // The size is 37 bytes past a multiple of 8, so the loop fills all but the last 5 bytes, which
  // stay zero.
  for (std::size_t i = 0; i + 8 <= data.size(); i += 8) {
    const u64 word = random();
    for (std::size_t j = 0; j < 8; ++j) data[i + j] = static_cast<u8>(word >> (8 * j));
  }
  write_file(path, data);

  // The quotes keep a path with spaces as one argument.
  const std::string command = "sha256sum '" + path.string() + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char line[128] = {};
  ASSERT_NE(std::fgets(line, sizeof line, pipe), nullptr);
  // A zero exit status shows that sha256sum itself succeeded, not merely that it printed
  // something.
  ASSERT_EQ(::pclose(pipe), 0);
  // The line starts with the digest as 64 hex digits, followed by the file name.
  const std::string expected(line, 64);

  const Bytes back = read_file(path, 0x40000000);
  for (Sha256BlockFunction function : block_functions()) {
    // Uneven chunks cross block boundaries inside update.
    Sha256 hasher(function);
    std::size_t at = 0, chunk = 1;
    while (at < back.size()) {
      const std::size_t n = std::min(chunk, back.size() - at);
      hasher.update(ByteSpan(back.data() + at, n));
      at += n;
      // Chunks grow as 1, 4, 13, 40, 121 and so on, so updates start and end at varying places
      // within a block, and later ones span many blocks; std::min trims the last.
      chunk = chunk * 3 + 1;
    }
    EXPECT_EQ(to_hex(hasher.finish()), expected);
  }
  // The file takes 48 MiB, so it is removed at once.
  std::filesystem::remove(path);
}

TEST(Hex, Digits) {
  const u8 bytes[] = {0x00, 0xAB, 0xFF};
  // Digits are lower case, and a small byte keeps its leading zero.
  EXPECT_EQ(to_hex(bytes), "00abff");
  EXPECT_EQ(to_hex({}), "");
}

}  // namespace
}  // namespace mvale
