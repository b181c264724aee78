// Whole files into memory, for tests and benchmarks.
#ifndef CODECS_TESTS_COMMON_FILE_BYTES_H_
#define CODECS_TESTS_COMMON_FILE_BYTES_H_

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

// The bytes of the file at `path`; empty when it cannot be read.
inline std::vector<uint8_t> ReadFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

#endif  // CODECS_TESTS_COMMON_FILE_BYTES_H_
