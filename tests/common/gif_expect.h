// Reads the .gif.expect description of a whole-file read and compares a
// decoded model with it. Header-only; used by reader and writer tests.
#ifndef CODECS_TESTS_GIF_EXPECT_H_
#define CODECS_TESTS_GIF_EXPECT_H_

#include <dirent.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "file_bytes.h"
#include "gif_codec.h"
#include "sha256.h"

namespace testutil {

// One extension sub-block from a block line: its function code, read as hex, and its data bytes.
// These are compared in order with GifExtensionBlock entries.
struct ExpectBlock {
  int function_code = 0;
  std::vector<uint8_t> data;
};

// The defaults describe an image without a graphics control block. present is set only by a gcb
// line whose first word is not none.
struct ExpectGcb {
  bool present = false;
  int disposal = 0;
  bool user_input = false;
  int delay = 0;
  int transparent = -1;
};

// One image section of the file. local_count comes from the local-map line and fixes how many
// words the local-colors line must hold.
struct ExpectImage {
  int left = 0, top = 0, width = 0, height = 0;
  bool interlaced = false;
  bool has_local_map = false;
  int local_count = 0;
  std::vector<GifRgb> local_colors;
  std::string raster_sha256;
  ExpectGcb gcb;
  std::vector<ExpectBlock> extensions;
};

// Filled line by line by LoadGifExpect. global_count is set by the global-map line, so that line
// must come before global-colors.
struct GifExpect {
  std::string version;
  int screen_width = 0, screen_height = 0;
  int color_resolution = 0;
  int background = 0;
  int aspect = 0;
  bool has_global_map = false;
  int global_count = 0;
  bool global_sorted = false;
  std::vector<GifRgb> global_colors;
  std::vector<ExpectImage> images;
  std::vector<ExpectBlock> trailing;
};

// The names of the sample GIF files, sorted.
inline std::vector<std::string> SampleNames(const std::string& dir) {
  std::vector<std::string> names;
  // A directory that cannot be opened yields an empty list rather than an error.
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      // Only names longer than the suffix that end in .gif are kept; other entries, including .
      // and .., are skipped.
      if (name.size() > 4 && name.compare(name.size() - 4, 4, ".gif") == 0) names.push_back(name);
    }
    closedir(d);
  }
  // readdir returns entries in no set order, so sorting gives the same parameter order on every
  // run.
  std::sort(names.begin(), names.end());
  return names;
}

// A gtest parameter name for a sample file: its name without ".gif", every
// character other than a letter or digit made '_'.
inline std::string SampleTestName(const std::string& file) {
  // A name of four characters or fewer is kept whole. For example, a-b.gif becomes a-b and then
  // a_b.
  std::string name = file.size() > 4 ? file.substr(0, file.size() - 4) : file;
  for (char& c : name) {
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

// One row of gif-damaged/EXPECT.tsv: the file, "fail" or "any", and the
// reason, which names the damage and where the whole-file read fails.
struct DamagedRow {
  std::string file, expect, reason;
};

// Test parameters print as their file names.
inline void PrintTo(const DamagedRow& row, std::ostream* os) { *os << row.file; }

// A table file that cannot be opened reads as no rows.
inline std::vector<DamagedRow> LoadDamagedTable(const std::string& dir) {
  std::vector<DamagedRow> rows;
  std::ifstream in(dir + "EXPECT.tsv");
  std::string line;
  // The first line holds column names and is dropped before the rows are read.
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    DamagedRow row;
    std::getline(fields, row.file, '\t');
    std::getline(fields, row.expect, '\t');
    // The reason takes the rest of the line, so it may itself contain tabs.
    std::getline(fields, row.reason);
    rows.push_back(row);
  }
  return rows;
}

namespace gif_expect_detail {

// Two hex digits make one byte, so odd lengths are refused. For example, 0aff gives the bytes 0x0a
// and 0xff.
inline bool ParseHex(const std::string& hex, std::vector<uint8_t>* out) {
  if (hex.size() % 2 != 0) return false;
  out->clear();
  for (size_t i = 0; i < hex.size(); i += 2) {
    out->push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return true;
}

inline bool ParseColors(std::istringstream& in, int count, std::vector<GifRgb>* out) {
  out->clear();
  std::string word;
  // Fewer than count words fails the line; words after the count-th are not read.
  for (int i = 0; i < count; ++i) {
    if (!(in >> word) || word.size() != 6) return false;
    // Six hex digits are split into bytes by shifting: ff8000 gives red 0xff, green 0x80 and blue
    // 0x00.
    const unsigned long v = std::stoul(word, nullptr, 16);
    out->push_back(GifRgb{static_cast<GifByte>(v >> 16), static_cast<GifByte>(v >> 8),
                          static_cast<GifByte>(v)});
  }
  return true;
}

// A block line gives the function code, the length and the hex data. For example, f9 2 0a0b is
// code 0xf9 with bytes 0x0a and 0x0b.
inline bool ParseBlock(std::istringstream& in, ExpectBlock* block) {
  std::string fc, hex;
  size_t length = 0;
  if (!(in >> fc >> length)) return false;
  block->function_code = static_cast<int>(std::stoul(fc, nullptr, 16));
  // A zero length takes no data word, so an empty block is given as its code and 0 alone.
  if (length == 0) {
    block->data.clear();
    return true;
  }
  // The decoded byte count must equal the stated length, so a short hex word fails the line.
  return (in >> hex) && ParseHex(hex, &block->data) && block->data.size() == length;
}

}  // namespace gif_expect_detail

// Parses an .expect file; false (with a reason in *error) on any surprise.
inline bool LoadGifExpect(const std::string& path, GifExpect* out, std::string* error) {
  using namespace gif_expect_detail;
  std::ifstream file(path);
  if (!file) {
    *error = "cannot open " + path;
    return false;
  }
  *out = GifExpect();
  std::string line;
  // image is the section that per-image keys apply to, and blocks is where block lines go. Both
  // stay null until an image, extensions or trailing line sets them.
  ExpectImage* image = nullptr;
  std::vector<ExpectBlock>* blocks = nullptr;
  bool ended = false;
  int line_number = 0;
  while (std::getline(file, line)) {
    ++line_number;
    // Blank lines and lines starting with # are skipped.
    if (line.empty() || line[0] == '#') continue;
    std::istringstream in(line);
    std::string key;
    in >> key;
    bool ok = true;
    if (key == "gif-expect") {
      int v = 0;
      ok = (in >> v) && v == 1;
    } else if (key == "version") {
      ok = static_cast<bool>(in >> out->version);
    } else if (key == "screen") {
      ok = static_cast<bool>(in >> out->screen_width >> out->screen_height);
    } else if (key == "color-resolution") {
      ok = static_cast<bool>(in >> out->color_resolution);
    } else if (key == "background") {
      ok = static_cast<bool>(in >> out->background);
    } else if (key == "aspect") {
      ok = static_cast<bool>(in >> out->aspect);
    } else if (key == "global-map") {
      std::string first, word;
      in >> first;
      // The line reads either none, or a count followed by the word sorted and 0 or 1.
      if (first != "none") {
        out->has_global_map = true;
        out->global_count = std::stoi(first);
        int sorted = 0;
        ok = (in >> word >> sorted) && word == "sorted";
        out->global_sorted = sorted != 0;
      }
    } else if (key == "global-colors") {
      ok = ParseColors(in, out->global_count, &out->global_colors);
    } else if (key == "images") {
      int n = 0;
      ok = static_cast<bool>(in >> n);
      out->images.reserve(static_cast<size_t>(n));
    } else if (key == "image") {
      size_t index = 0;
      // Image indices must run 0, 1, 2 in file order, since each must equal the number of images
      // already read.
      ok = (in >> index) && index == out->images.size();
      out->images.emplace_back();
      image = &out->images.back();
      // Clearing blocks makes block lines fail until this image's own extensions line.
      blocks = nullptr;
    } else if (key == "rect" && image != nullptr) {
      ok = static_cast<bool>(in >> image->left >> image->top >> image->width >> image->height);
    } else if (key == "interlaced" && image != nullptr) {
      int v = 0;
      ok = static_cast<bool>(in >> v);
      image->interlaced = v != 0;
    } else if (key == "local-map" && image != nullptr) {
      std::string first;
      in >> first;
      if (first != "none") {
        image->has_local_map = true;
        image->local_count = std::stoi(first);
      }
    } else if (key == "local-colors" && image != nullptr) {
      ok = ParseColors(in, image->local_count, &image->local_colors);
    } else if (key == "raster-sha256" && image != nullptr) {
      ok = static_cast<bool>(in >> image->raster_sha256);
    } else if (key == "gcb" && image != nullptr) {
      std::string first, w1, w2, w3;
      in >> first;
      if (first != "none") {
        int user = 0;
        ExpectGcb& g = image->gcb;
        g.present = true;
        // The full form is gcb disposal D user-input U delay T transparent X; any other word order
        // fails the line.
        ok = first == "disposal" &&
             (in >> g.disposal >> w1 >> user >> w2 >> g.delay >> w3 >> g.transparent) &&
             w1 == "user-input" && w2 == "delay" && w3 == "transparent";
        g.user_input = user != 0;
      }
    } else if (key == "extensions" && image != nullptr) {
      blocks = &image->extensions;
    } else if (key == "trailing") {
      // Trailing ends the image section, so later block lines go to the file's trailing list.
      image = nullptr;
      blocks = &out->trailing;
    } else if (key == "block" && blocks != nullptr) {
      blocks->emplace_back();
      ok = ParseBlock(in, &blocks->back());
    } else if (key == "end") {
      ended = true;
    } else {
      // An unknown key, or a known one used outside its section, fails the parse.
      ok = false;
    }
    if (!ok) {
      *error = path + ":" + std::to_string(line_number) + ": cannot parse '" + line + "'";
      return false;
    }
  }
  // A file whose lines all parse but that lacks the end line is still refused, so a cut-off
  // description cannot pass.
  if (!ended) {
    *error = path + ": no end line";
    return false;
  }
  return true;
}

namespace gif_expect_detail {

inline std::string CompareMap(const char* what, const GifColorMap* map, bool expected,
                              int count, const std::vector<GifRgb>& colors) {
  // With no map expected, agreement means a null map. With one expected, a null map, a different
  // count or any differing entry is reported.
  if (!expected) return map == nullptr ? "" : std::string(what) + ": unexpected map";
  if (map == nullptr) return std::string(what) + ": map missing";
  // The count is compared first, so the entry loop reads only as many entries as both sides claim.
  if (map->EntryCount != count) {
    return std::string(what) + ": EntryCount " + std::to_string(map->EntryCount) +
           " expected " + std::to_string(count);
  }
  for (int i = 0; i < count; ++i) {
    const GifRgb& a = map->Entries[i];
    const GifRgb& b = colors[static_cast<size_t>(i)];
    if (a.Red != b.Red || a.Green != b.Green || a.Blue != b.Blue) {
      return std::string(what) + ": entry " + std::to_string(i) + " differs";
    }
  }
  return "";
}

inline std::string CompareBlocks(const std::string& what, int count,
                                 const GifExtensionBlock* blocks,
                                 const std::vector<ExpectBlock>& expected) {
  // Counts must match before blocks are compared pairwise. The first differing code, length or
  // byte is reported with its block index.
  if (count != static_cast<int>(expected.size())) {
    return what + ": " + std::to_string(count) + " blocks, expected " +
           std::to_string(expected.size());
  }
  for (int i = 0; i < count; ++i) {
    const GifExtensionBlock& b = blocks[i];
    const ExpectBlock& e = expected[static_cast<size_t>(i)];
    const std::string at = what + " block " + std::to_string(i);
    if (b.FunctionCode != e.function_code) return at + ": function code differs";
    if (b.Length != static_cast<int>(e.data.size())) return at + ": length differs";
    for (int k = 0; k < b.Length; ++k) {
      if (b.Data[k] != e.data[static_cast<size_t>(k)]) return at + ": data differs";
    }
  }
  return "";
}

}  // namespace gif_expect_detail

// Digest of one image's raster (Width x Height bytes), "" when absent.
inline std::string RasterSha256(const GifSavedImage& image) {
  if (image.Pixels == nullptr) return "";
  // The product is taken in size_t, so large dimensions do not overflow int.
  const size_t size = static_cast<size_t>(image.Descriptor.Width) *
                      static_cast<size_t>(image.Descriptor.Height);
  return testing_sha256::Sha256Hex(image.Pixels, size);
}

// Compares a model with its description; "" when they agree, else the first
// difference. The version line is checked only when `version` is non-null
// (what DGifGetGifVersion reported). The global map's Sorted flag is checked
// only when `check_sorted` (a writer may not carry it).
inline std::string CompareGifModel(const GifFile* gif, const GifExpect& want,
                                   const char* version, bool check_sorted = true) {
  using namespace gif_expect_detail;
  // Checks run from the screen down through each image and then the trailing list, and the first
  // difference ends the comparison.
  if (version != nullptr && want.version != version) {
    return std::string("version ") + version + " expected " + want.version;
  }
  if (gif->ScreenWidth != want.screen_width || gif->ScreenHeight != want.screen_height) {
    return "screen size differs";
  }
  if (gif->ColorResolution != want.color_resolution) return "color resolution differs";
  if (gif->BackgroundIndex != want.background) return "background differs";
  if (gif->PixelAspect != want.aspect) return "aspect differs";
  std::string diff = CompareMap("global map", gif->GlobalColorMap, want.has_global_map,
                                want.global_count, want.global_colors);
  if (!diff.empty()) return diff;
  // Only the global map's Sorted flag is optional to check; a local map must never be marked
  // sorted, whatever check_sorted says.
  if (check_sorted && gif->GlobalColorMap != nullptr &&
      gif->GlobalColorMap->Sorted != want.global_sorted) {
    return "global map sorted flag differs";
  }
  if (gif->ImageTotal != static_cast<int>(want.images.size())) {
    return "ImageTotal " + std::to_string(gif->ImageTotal) + " expected " +
           std::to_string(want.images.size());
  }
  for (int i = 0; i < gif->ImageTotal; ++i) {
    const GifSavedImage& got = gif->Images[i];
    const ExpectImage& e = want.images[static_cast<size_t>(i)];
    const std::string at = "image " + std::to_string(i);
    const GifImageDescriptor& d = got.Descriptor;
    if (d.LeftPosition != e.left || d.TopPosition != e.top || d.Width != e.width ||
        d.Height != e.height) {
      return at + ": rectangle differs";
    }
    if (d.Interlaced != e.interlaced) return at + ": interlace flag differs";
    diff = CompareMap("local map", d.LocalColorMap, e.has_local_map, e.local_count,
                      e.local_colors);
    if (!diff.empty()) return at + " " + diff;
    if (d.LocalColorMap != nullptr && d.LocalColorMap->Sorted) {
      return at + ": local map marked sorted";
    }
    // Pixels are compared by digest, so the message says only that the raster differs, not where.
    if (RasterSha256(got) != e.raster_sha256) return at + ": raster differs";
    GifGraphicsControl gcb{};
    // DGifSavedExtensionToGCB takes a non-const GifFile, hence the cast. GifOk is read as the
    // image having a graphics control block.
    const bool has_gcb = DGifSavedExtensionToGCB(const_cast<GifFile*>(gif), i, &gcb) == GifOk;
    if (has_gcb != e.gcb.present) return at + ": graphics control presence differs";
    if (has_gcb && (gcb.Disposal != e.gcb.disposal || gcb.WaitForInput != e.gcb.user_input ||
                    gcb.DelayCentiseconds != e.gcb.delay ||
                    gcb.TransparentIndex != e.gcb.transparent)) {
      return at + ": graphics control differs";
    }
    diff = CompareBlocks(at + " extensions", got.ExtensionCount, got.Extensions, e.extensions);
    if (!diff.empty()) return diff;
  }
  // Trailing extensions are compared last, after every image has matched.
  return CompareBlocks("trailing", gif->TrailingExtensionCount, gif->TrailingExtensions,
                       want.trailing);
}

using ::ReadFileBytes;

}  // namespace testutil

#endif  // CODECS_TESTS_GIF_EXPECT_H_
