// Helpers of the lossy decoder tests: sample files and their .expect lines,
// a RIFF chunk walker, and decoding through the internal entry point.
#ifndef DOVRIN_TESTS_VP8_TEST_UTIL_H_
#define DOVRIN_TESTS_VP8_TEST_UTIL_H_

#include <dirent.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "decoder_internal.h"
#include "sha256.h"

namespace vp8_test {

using ByteVec = std::vector<uint8_t>;

inline std::string DataPath(const std::string& name) {
  return std::string(TEST_DATA_DIR) + "/" + name;
}

inline ByteVec ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return ByteVec(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline std::string ReadText(const std::string& path) {
  const ByteVec b = ReadFile(path);
  return std::string(b.begin(), b.end());
}

// Value of the first "key value..." line of an .expect text, or "".
inline std::string ExpectValue(const std::string& text, const std::string& key) {
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind(key + " ", 0) == 0) return line.substr(key.size() + 1);
  }
  return "";
}

// Sorted names in `folder` (relative to the test data) that start with one
// of `prefixes` and end with `suffix`.
inline std::vector<std::string> ListFiles(const std::string& folder,
                                          const std::vector<std::string>& prefixes,
                                          const std::string& suffix) {
  std::vector<std::string> out;
  DIR* dir = opendir(DataPath(folder).c_str());
  if (dir == nullptr) return out;
  while (dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (name.size() < suffix.size() ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
      continue;
    }
    for (const std::string& p : prefixes) {
      if (name.rfind(p, 0) == 0) {
        out.push_back(name);
        break;
      }
    }
  }
  closedir(dir);
  std::sort(out.begin(), out.end());
  return out;
}

// The payloads of the "VP8 " and "ALPH" chunks of a RIFF WebP file (top
// level only: the still images of the samples). Empty when absent.
struct Chunks {
  ByteVec vp8;
  ByteVec alph;
};

inline uint32_t Le32(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

inline Chunks FindChunks(const ByteVec& file) {
  Chunks c;
  if (file.size() < 12 || std::memcmp(file.data(), "RIFF", 4) != 0) return c;
  size_t pos = 12;
  while (pos + 8 <= file.size()) {
    const uint32_t size = Le32(&file[pos + 4]);
    if (size > file.size() - pos - 8) break;
    const auto begin = file.begin() + static_cast<ptrdiff_t>(pos + 8);
    if (std::memcmp(&file[pos], "VP8 ", 4) == 0) c.vp8.assign(begin, begin + size);
    if (std::memcmp(&file[pos], "ALPH", 4) == 0) c.alph.assign(begin, begin + size);
    pos += 8 + size + (size & 1);
  }
  return c;
}

inline std::string Hex(const ByteVec& v) { return testing_sha256::Sha256Hex(v.data(), v.size()); }

struct Decoded {
  dovrin::Status status = BitstreamCorrupt;
  ByteVec pixels;
};

// Decodes through the internal lossy entry point into a tight buffer.
inline Decoded Decode(const ByteVec& vp8, const ByteVec& alph, PixelLayout layout,
                      bool threaded = false) {
  Decoded d;
  dovrin::ImageHeader h;
  d.status = dovrin::ReadVp8Header(dovrin::Bytes(vp8.data(), vp8.size()), &h);
  if (d.status != BitstreamOk) return d;
  const size_t w = static_cast<size_t>(h.width), hh = static_cast<size_t>(h.height);
  const size_t size = layout == YuvPlanes ? w * hh + 2 * ((w + 1) / 2) * ((hh + 1) / 2)
                                          : w * hh * 4;
  d.pixels.assign(size, 0xee);
  dovrin::OutputTarget out{layout, d.pixels.data(), static_cast<int64_t>(w * 4), size, threaded};
  d.status = dovrin::DecodeVp8(dovrin::Bytes(vp8.data(), vp8.size()),
                               dovrin::Bytes(alph.data(), alph.size()), out);
  return d;
}

}  // namespace vp8_test

#endif  // DOVRIN_TESTS_VP8_TEST_UTIL_H_
