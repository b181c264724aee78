// Helpers shared by the lossless and alpha decoder tests: sample files,
// their .expect lines, a RIFF chunk walker and hex streams.
#ifndef DOVRIN_TESTS_VP8L_TEST_UTIL_H_
#define DOVRIN_TESTS_VP8L_TEST_UTIL_H_

#include <dirent.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "bitstream_decoder.h"
#include "decoder_internal.h"

namespace vp8l_test {

using ByteVec = std::vector<uint8_t>;

inline std::string DataPath(const std::string& name) {
  return std::string(TEST_DATA_DIR) + "/webp/" + name;
}

inline ByteVec ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return ByteVec(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline ByteVec FromHex(const std::string& hex) {
  ByteVec out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// Value of the first "key value..." line of an .expect file, or "".
inline std::string ExpectValue(const std::string& expect_text, const std::string& key) {
  std::istringstream lines(expect_text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.compare(0, key.size() + 1, key + " ") == 0) return line.substr(key.size() + 1);
  }
  return "";
}

// Sample files of the webp folder whose names start with `prefix` and end
// with `suffix`, sorted.
inline std::vector<std::string> SampleNames(const std::string& prefix, const std::string& suffix) {
  std::vector<std::string> names;
  DIR* dir = opendir((std::string(TEST_DATA_DIR) + "/webp").c_str());
  if (dir == nullptr) return names;
  while (dirent* e = readdir(dir)) {
    const std::string n = e->d_name;
    if (n.size() > prefix.size() + suffix.size() && n.compare(0, prefix.size(), prefix) == 0 &&
        n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0) {
      names.push_back(n);
    }
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

struct Chunk {
  bool found = false;
  size_t offset = 0;  // of the payload
  size_t size = 0;
};

// Finds the first top-level chunk `fourcc` of a RIFF WebP file, when its
// payload is all there.
inline Chunk FindChunk(const ByteVec& file, const char* fourcc) {
  Chunk c;
  dovrin::RiffHeader riff;
  if (dovrin::ReadRiffHeader(file, &riff) == dovrin::RiffForm::kNone) return c;
  dovrin::ChunkWalker chunks(file, dovrin::kRiffHeaderSize, file.size());
  dovrin::ChunkHeader header;
  while (chunks.Next(&header)) {
    if (std::memcmp(file.data() + header.at, fourcc, 4) != 0) continue;
    if (dovrin::PayloadOf(file, header).size() < header.size) return c;
    c.found = true;
    c.offset = header.PayloadAt();
    c.size = header.size;
    return c;
  }
  return c;
}

// Reads a bare stream's header and decodes it into `out`, as the front end
// does: the header reader's result goes to the decoder.
inline dovrin::Status DecodeStream(dovrin::Bytes stream, const dovrin::OutputTarget& out) {
  dovrin::ImageHeader header;
  const dovrin::Status s = dovrin::ReadVp8lHeader(stream, &header);
  if (s != BitstreamOk) return s;
  return dovrin::DecodeVp8l(stream, header, out);
}

// Decodes `size` bytes through the exported entry point into a packed
// width x height buffer of 4-byte pixels in `layout`; returns the status.
inline int DecodeThroughApi(const uint8_t* data, size_t size, int width, int height,
                            int layout, ByteVec* pixels) {
  DecodeJob job;
  if (WebPInitDecoderConfigInternal(&job, BitstreamApiLevel) == 0) return BitstreamBadArgument;
  pixels->assign(static_cast<size_t>(width) * height * 4, 0);
  job.OutputMode = layout;
  job.PixelTarget = pixels->data();
  job.RowStride = width * 4;
  job.TargetSize = pixels->size();
  return WebPDecode(data, size, &job);
}

}  // namespace vp8l_test

#endif  // DOVRIN_TESTS_VP8L_TEST_UTIL_H_
