// Reads the "demux" section of the WebP .expect files and describes a parsed
// DemuxHandle in the same line format, so a test compares two texts and a
// failure shows the first differing line. Header-only; links vorlan_static.
#ifndef CODECS_TESTS_WEBP_EXPECT_H_
#define CODECS_TESTS_WEBP_EXPECT_H_

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "demux_internal.h"
#include "file_bytes.h"
#include "webp_container.h"

namespace webp_expect {

using ::ReadFileBytes;

// Files of one sample folder with the given extensions, sorted by name.
inline std::vector<std::filesystem::path> SampleFiles(const std::filesystem::path& folder,
                                                      const std::vector<std::string>& exts) {
  std::vector<std::filesystem::path> out;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string ext = entry.path().extension().string();
    if (std::find(exts.begin(), exts.end(), ext) != exts.end()) out.push_back(entry.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The lines from "demux" up to the end of the section ("outputs" or "end"),
// each followed by a newline.
inline std::string ExpectedDemuxSection(const std::filesystem::path& expect_file) {
  std::ifstream in(expect_file);
  std::string line, out;
  bool inside = false;
  while (std::getline(in, line)) {
    if (line == "demux") inside = true;
    if (!inside) continue;
    if (line == "end" || line.rfind("outputs", 0) == 0) break;
    out += line + "\n";
  }
  return out;
}

// A chunk code with every byte outside A-Z a-z 0-9 written %XX.
inline std::string EscapedCode(const uint8_t* code) {
  std::string out;
  char buf[4];
  for (int i = 0; i < 4; ++i) {
    if (std::isalnum(code[i])) {
      out += static_cast<char>(code[i]);
    } else {
      std::snprintf(buf, sizeof buf, "%%%02X", code[i]);
      out += buf;
    }
  }
  return out;
}

// The demux section as the handle gives it through the public queries and
// cursors. `base` is the first input byte (offsets are counted from it).
inline std::string DescribeDemux(const DemuxHandle* demux, int32_t progress,
                                 const uint8_t* base) {
  std::ostringstream out;
  char hex[16];
  out << "demux\n";
  out << "progress " << progress << "\n";
  std::snprintf(hex, sizeof hex, "0x%02x", WebPDemuxGetI(demux, QueryFlags));
  out << "flags " << hex << "\n";
  out << "canvas " << WebPDemuxGetI(demux, QueryWidth) << " "
      << WebPDemuxGetI(demux, QueryHeight) << "\n";
  out << "loops " << WebPDemuxGetI(demux, QueryLoops) << "\n";
  std::snprintf(hex, sizeof hex, "0x%08x", WebPDemuxGetI(demux, QueryBackdrop));
  out << "background " << hex << "\n";
  out << "frames " << WebPDemuxGetI(demux, QueryFrameTotal) << "\n";
  FrameCursor f;
  if (WebPDemuxGetFrame(demux, 1, &f)) {
    do {
      out << "frame " << f.Index << " left " << f.Left << " top " << f.Top << " width "
          << f.Width << " height " << f.Height << " duration " << f.FrameDuration
          << " dispose " << f.Dispose << " blend " << f.Blend << " alpha " << f.AlphaPresent
          << " complete " << f.FullyPresent << " payload " << (f.Payload.Start - base) << " "
          << f.Payload.ByteCount << "\n";
    } while (WebPDemuxNextFrame(&f));
  }
  // The stored chunks in file order come from the handle's list; each is
  // then looked up through the chunk cursor, by code and occurrence.
  std::vector<const uint8_t*> codes;
  for (const vorlan::ChunkEntry* c = demux->Chunks; c != nullptr; c = c->Next) {
    codes.push_back(base + c->Location.Origin);
  }
  out << "chunks " << codes.size() << "\n";
  for (size_t i = 0; i < codes.size(); ++i) {
    int32_t occurrence = 0;
    for (size_t j = 0; j <= i; ++j) occurrence += std::memcmp(codes[j], codes[i], 4) == 0;
    ChunkCursor c;
    if (!WebPDemuxGetChunk(demux, reinterpret_cast<const char*>(codes[i]), occurrence, &c)) {
      out << "chunk " << EscapedCode(codes[i]) << " not-found\n";
      continue;
    }
    out << "chunk " << EscapedCode(codes[i]) << " " << (c.Payload.Start - base) << " "
        << c.Payload.ByteCount << "\n";
  }
  return out.str();
}

}  // namespace webp_expect

#endif  // CODECS_TESTS_WEBP_EXPECT_H_
