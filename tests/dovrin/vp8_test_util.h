// Helpers of the lossy decoder tests, on top of the lossless tests' file and
// chunk helpers: sample lists, the VP8 and ALPH payloads of a sample, and
// decoding through the internal entry point.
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
#include "vp8l_test_util.h"

namespace vp8_test {

using ByteVec = vp8l_test::ByteVec;
using vp8l_test::ExpectValue;
using vp8l_test::ReadFile;

// A path below the test data folder, e.g. "webp/NAME".
inline std::string DataPath(const std::string& name) {
  return std::string(TEST_DATA_DIR) + "/" + name;
}

inline std::string ReadText(const std::string& path) {
  const ByteVec b = ReadFile(path);
  return std::string(b.begin(), b.end());
}

// Sorted names in `folder` (below the test data) that start with one of
// `prefixes` and end with `suffix`.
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

// The payloads of the top-level "VP8 " and "ALPH" chunks of a RIFF WebP
// file (the still images of the samples). Empty when absent.
struct Chunks {
  ByteVec vp8;
  ByteVec alph;
};

inline Chunks FindChunks(const ByteVec& file) {
  Chunks c;
  auto payload = [&file](const char* fourcc) {
    const vp8l_test::Chunk chunk = vp8l_test::FindChunk(file, fourcc);
    if (!chunk.found) return ByteVec();
    const auto begin = file.begin() + static_cast<ptrdiff_t>(chunk.offset);
    return ByteVec(begin, begin + static_cast<ptrdiff_t>(chunk.size));
  };
  c.vp8 = payload("VP8 ");
  c.alph = payload("ALPH");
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
  d.status = dovrin::DecodeVp8(dovrin::Bytes(vp8.data(), vp8.size()), h,
                               dovrin::Bytes(alph.data(), alph.size()), out);
  return d;
}

// Reads the frame's header and decodes it into `out`, as the front end does.
inline dovrin::Status DecodeInto(const ByteVec& vp8, const dovrin::OutputTarget& out) {
  const dovrin::Bytes frame(vp8.data(), vp8.size());
  dovrin::ImageHeader h;
  const dovrin::Status s = dovrin::ReadVp8Header(frame, &h);
  if (s != BitstreamOk) return s;
  return dovrin::DecodeVp8(frame, h, {}, out);
}

}  // namespace vp8_test

#endif  // DOVRIN_TESTS_VP8_TEST_UTIL_H_
