// gifdump: prints the structure of a GIF file record by record.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gif_codec.h"
#include "tool_common.h"

namespace {

constexpr const char* kProgram = "gifdump";
// Extension data kept for printing; the rest is only counted, so a file of
// huge comments cannot make the dump itself huge.
constexpr size_t kKeptExtensionBytes = 1 << 16;

// The shared --max-pixels line of the usage text is spliced in through the single %s.
void PrintUsage(FILE* out) {
  fprintf(out,
          "Usage: gifdump [--json] FILE.gif\n"
          "Prints the structure of a GIF file: version, logical screen, colour\n"
          "maps and every record in stream order (image descriptors with their\n"
          "interlace flag, local maps and decoded size; graphic control,\n"
          "application, comment and plain-text extensions), then the trailer.\n"
          "\n"
          "  --json     machine-readable output (always with every colour)\n"
          "  --colors   every entry of every colour map (default: the first 16)\n"
          "%s"
          "  --help     this text\n"
          "  --version  the version\n"
          "\n"
          "Exit status: 0 success, 1 unreadable or damaged file or one above the\n"
          "limits (what was read is still printed), 2 bad usage.\n",
          tools::kMaxPixelsUsage);
}

// count is the entry count the map declares, while colors holds the entries themselves only when
// that count is 1 to 256 and the entries are present, so a map can report its size with no colours
// listed.
struct ColorMapInfo {
  bool present = false;
  int count = 0;
  bool sorted = false;
  std::vector<GifRgb> colors;
};

// One shape serves both kinds of record; only the fields of the group named by `kind` are filled.
struct Record {
  enum Kind { kImage, kExtension } kind = kImage;
  // Image.
  int image_index = 0;
  GifImageDescriptor desc = {};
  ColorMapInfo local_map;
  // Grows by the width once per row the decoder delivers, so it stops short of width times height
  // when a row fails.
  uint64_t decoded_pixels = 0;
  bool decoded_all = false;
  // Extension.
  int label = 0;
  // A sub-block is kept only while the kept bytes stay within kKeptExtensionBytes; block_total and
  // byte_total count every sub-block either way.
  std::vector<std::string> blocks;  // data of the kept sub-blocks
  uint64_t block_total = 0;         // sub-blocks, also those not kept
  uint64_t byte_total = 0;
};

// Filled as far as reading got and printed even when reading failed; an empty version means the
// file never opened, and both printers then show little beyond the file name.
struct Dump {
  std::string version;
  int width = 0, height = 0, color_resolution = 0, background = 0;
  int aspect = 0;
  ColorMapInfo global_map;
  std::vector<Record> records;
  int images = 0;
  bool trailer = false;
  std::string error;  // empty on success
};

// A null map yields present false with no entries, which the printers show as "none" or null.
ColorMapInfo DescribeMap(const GifColorMap* map) {
  ColorMapInfo info;
  if (map == nullptr) return info;
  info.present = true;
  info.count = map->EntryCount;
  info.sorted = map->Sorted;
  if (map->Entries != nullptr && map->EntryCount > 0 && map->EntryCount <= 256) {
    info.colors.assign(map->Entries, map->Entries + map->EntryCount);
  }
  return info;
}

// Falls back to a fixed text when the library has none for the code.
std::string ErrorText(int status) {
  const char* text = GifErrorString(status);
  return text != nullptr ? text : "unknown error";
}

// Decodes the current image row by row, counting the pixels delivered.
bool DecodeImage(GifFile* gif, Record* rec) {
  // Images of zero width or height still have their data sub-blocks consumed, so that the next
  // DGifGetRecordType starts at the record after this image.
  const int w = gif->CurrentImage.Width;
  const int h = gif->CurrentImage.Height;
  if (w <= 0 || h <= 0) {
    // No pixel to decode: the data sub-blocks are skipped raw.
    int code_size = 0;
    GifByte* block = nullptr;
    if (DGifGetCode(gif, &code_size, &block) == GifFail) return false;
    while (block != nullptr) {
      if (DGifGetCodeNext(gif, &block) == GifFail) return false;
    }
    rec->decoded_all = true;
    return true;
  }
  // A single row buffer of w index bytes is reused for every row, because only the count of
  // delivered pixels is kept.
  auto* row = static_cast<GifByte*>(malloc(static_cast<size_t>(w)));
  if (row == nullptr) {
    // Setting the handle's error code lets ReadGif report this through ErrorText(gif->ErrorCode),
    // like any failure of the library.
    gif->ErrorCode = GifDecOutOfMemory;  // reported like the library's own
    return false;
  }
  bool ok = true;
  // Stops at the first row that fails. For example, a 100x50 image whose row 20 fails leaves 2000
  // decoded pixels and decoded_all false.
  for (int y = 0; y < h && ok; y++) {
    ok = DGifGetLine(gif, row, w) == GifOk;
    if (ok) rec->decoded_pixels += static_cast<uint64_t>(w);
  }
  free(row);
  rec->decoded_all = ok;
  return ok;
}

// Each sub-block arrives with its length in block[0] and its data after it; a null block ends the
// extension.
bool ReadExtension(GifFile* gif, Record* rec) {
  GifByte* block = nullptr;
  if (DGifGetExtension(gif, &rec->label, &block) == GifFail) return false;
  size_t kept = 0;
  while (block != nullptr) {
    size_t length = block[0];
    rec->block_total++;
    rec->byte_total += length;
    // With a 65536-byte budget, a sub-block that would take the kept total past it is skipped, but
    // its length is still counted.
    if (kept + length <= kKeptExtensionBytes) {
      rec->blocks.emplace_back(reinterpret_cast<const char*>(block + 1), length);
      kept += length;
    }
    if (DGifGetExtensionNext(gif, &block) == GifFail) return false;
  }
  return true;
}

// Reads the whole file into `dump`; false when the file is not a readable
// GIF (dump->error says why, and holds everything read before).
bool ReadGif(const char* path, const tools::PixelLimits& limits, Dump* dump) {
  // Screen fields and the global map are recorded straight after opening, so a later failure still
  // leaves them to print.
  int err = 0;
  GifFile* gif = DGifOpenFileName(path, &err);
  if (gif == nullptr) {
    // errno is captured before any further call can change it; it is appended only when the open
    // itself failed.
    int saved_errno = errno;
    dump->error = ErrorText(err);
    if (err == GifDecOpenFailed) dump->error += std::string(" (") + strerror(saved_errno) + ")";
    return false;
  }
  dump->version = DGifGetGifVersion(gif);
  dump->width = gif->ScreenWidth;
  dump->height = gif->ScreenHeight;
  dump->color_resolution = gif->ColorResolution;
  dump->background = gif->BackgroundIndex;
  dump->aspect = gif->PixelAspect;
  dump->global_map = DescribeMap(gif->GlobalColorMap);
  const GifLimits gif_limits = limits.ForGif();
  // The limits go to the decoder after the header is read; an image descriptor above them then
  // fails with GifDecLimitExceeded.
  DGifSetLimits(gif, &gif_limits);
  // Sums width times height of each descriptor accepted so far and feeds the whole-file bound in
  // DescribeLimit.
  uint64_t pixels = 0;  // of the images accepted so far

  bool ok = true;
  while (ok) {
    GifRecordType type = GifRecordUndefined;
    if (DGifGetRecordType(gif, &type) == GifFail) {
      ok = false;
      break;
    }
    if (type == GifRecordTerminate) {
      dump->trailer = true;
      break;
    }
    Record rec;
    if (type == GifRecordImageDesc) {
      if (DGifGetImageDesc(gif) == GifFail) {
        ok = false;
        if (gif->ErrorCode == GifDecLimitExceeded) {
          const auto w = static_cast<uint64_t>(gif->CurrentImage.Width);
          const auto h = static_cast<uint64_t>(gif->CurrentImage.Height);
          const std::string what = "image " + std::to_string(dump->images);
          // With the default bound of 2^28, a first image of 20000x20000 (4e8 pixels) is reported
          // by its size. A smaller image that only pushes pixels plus w*h past 16 times the bound
          // is reported by the total.
          dump->error = tools::DescribeLimit(limits, what.c_str(), w, h, pixels + w * h);
        }
        break;
      }
      // Counted only after the descriptor is accepted, so a refused image never enters the running
      // total.
      pixels += static_cast<uint64_t>(gif->CurrentImage.Width) *
                static_cast<uint64_t>(gif->CurrentImage.Height);
      rec.kind = Record::kImage;
      // The index is taken before the increment, so images are numbered from 0.
      rec.image_index = dump->images++;
      rec.desc = gif->CurrentImage;
      rec.local_map = DescribeMap(gif->CurrentImage.LocalColorMap);
      ok = DecodeImage(gif, &rec);
    } else if (type == GifRecordExtension) {
      rec.kind = Record::kExtension;
      ok = ReadExtension(gif, &rec);
    } else {
      ok = false;
      break;
    }
    // The record is kept even when its image or extension failed part-way, so the dump shows it as
    // incomplete.
    dump->records.push_back(std::move(rec));
  }
  // The error code is read while the handle is still open, before DGifCloseFile. An error already
  // set for a broken limit is not overwritten.
  if (!ok && dump->error.empty()) dump->error = ErrorText(gif->ErrorCode);
  DGifCloseFile(gif, &err);
  // Streams that the record walk gets through but that hold nothing to
  // show are refused by the whole-file reader too.
  if (ok && dump->images == 0) {
    dump->error = ErrorText(GifDecNoImageDesc);
    ok = false;
  }
  // Only the first image of zero width or height is reported, because ok turns false after it.
  for (const Record& rec : dump->records) {
    if (ok && rec.kind == Record::kImage && (rec.desc.Width <= 0 || rec.desc.Height <= 0)) {
      dump->error = "image " + std::to_string(rec.image_index) + " has no pixels (width or height 0)";
      ok = false;
    }
  }
  return ok;
}

const char* DisposalName(int disposal) {
  switch (disposal) {
    case GifDisposeUnspecified: return "unspecified";
    case GifDisposeKeep: return "keep";
    case GifDisposeToBackground: return "background";
    case GifDisposeToPrevious: return "previous";
    default: return "reserved";
  }
}

const char* ExtensionKind(int label) {
  switch (label) {
    case GifExtGraphicsControl: return "graphic_control";
    case GifExtApplication: return "application";
    case GifExtComment: return "comment";
    case GifExtPlainText: return "plain_text";
    default: return "unknown";
  }
}

// A loop application has an 11-byte identifier in its first sub-block and a 3-byte second
// sub-block that begins with 1.
bool IsLoopApplication(const Record& rec) {
  return rec.blocks.size() >= 2 && rec.blocks[0].size() == 11 &&
         (rec.blocks[0] == "NETSCAPE2.0" || rec.blocks[0] == "ANIMEXTS1.0") &&
         rec.blocks[1].size() == 3 && rec.blocks[1][0] == 1;
}

// The count is a little-endian 16-bit value after the leading 1: bytes 01 10 00 give 16, and 0
// means forever.
int LoopCount(const Record& rec) {
  const auto* b = reinterpret_cast<const uint8_t*>(rec.blocks[1].data());
  return b[1] | b[2] << 8;
}

// Concatenates kept sub-blocks from `first` on; plain text starts at 1 to leave out its 12-byte
// header block.
std::string Joined(const Record& rec, size_t first) {
  std::string text;
  for (size_t k = first; k < rec.blocks.size(); k++) text += rec.blocks[k];
  return text;
}

// Printable form of extension text: ASCII kept, the rest as \xNN.
std::string Printable(const std::string& text, size_t limit) {
  std::string out;
  for (size_t k = 0; k < text.size() && k < limit; k++) {
    unsigned char c = static_cast<unsigned char>(text[k]);
    // The backslash is escaped too, so "\\" in the output always begins an escape. For example,
    // byte 0x07 prints as \x07 and a backslash prints as two.
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      snprintf(hex, sizeof hex, c == '\\' ? "\\\\" : "\\x%02x", c);
      out += hex;
    }
  }
  // Text longer than `limit` bytes is cut and marked with "...".
  if (text.size() > limit) out += "...";
  return out;
}

// Entries shown per map in text mode unless all are asked for.
constexpr size_t kShortMap = 16;
// Set once in main from --colors and read only by the text printer; JSON always lists every
// colour.
bool show_all_colors = false;

void PrintColorsText(const ColorMapInfo& map, const char* indent) {
  // For a map of 20 entries without --colors, 16 are shown in two rows starting "0:" and "8:",
  // followed by "... 4 more".
  size_t shown = show_all_colors ? map.colors.size() : std::min(map.colors.size(), kShortMap);
  for (size_t k = 0; k < shown; k++) {
    if (k % 8 == 0) printf("%s%3zu:", indent, k);
    printf(" %02x%02x%02x", map.colors[k].Red, map.colors[k].Green,
           map.colors[k].Blue);
    // A row ends after every eighth entry or after the last one shown.
    if (k % 8 == 7 || k + 1 == shown) printf("\n");
  }
  if (shown < map.colors.size()) {
    printf("%s     ... %zu more (--colors shows all)\n", indent, map.colors.size() - shown);
  }
}

void PrintExtensionText(const Record& rec) {
  printf("extension 0x%02X %s:", rec.label, ExtensionKind(rec.label));
  // A graphic control block decodes only from its first sub-block; anything DGifExtensionToGCB
  // refuses is reported with its actual size.
  if (rec.label == GifExtGraphicsControl && !rec.blocks.empty()) {
    GifGraphicsControl gcb;
    const std::string& b = rec.blocks[0];
    if (DGifExtensionToGCB(b.size(), reinterpret_cast<const GifByte*>(b.data()),
                           &gcb) == GifOk) {
      printf(" disposal %d (%s) user-input %d delay %d cs transparent %d\n",
             gcb.Disposal, DisposalName(gcb.Disposal), gcb.WaitForInput ? 1 : 0,
             gcb.DelayCentiseconds, gcb.TransparentIndex);
      return;
    }
    printf(" malformed (%zu bytes instead of 4)\n", b.size());
    return;
  }
  if (rec.label == GifExtApplication && !rec.blocks.empty()) {
    printf(" \"%s\"", Printable(rec.blocks[0], 64).c_str());
    // Other application extensions fall through to the sub-block and byte counts after their
    // identifier.
    if (IsLoopApplication(rec)) {
      int loops = LoopCount(rec);
      printf(" loop count %d%s\n", loops, loops == 0 ? " (forever)" : "");
      return;
    }
  }
  if (rec.label == GifExtComment) {
    printf(" \"%s\"\n", Printable(Joined(rec, 0), 200).c_str());
    return;
  }
  // Plain text needs its 12-byte header: positions 0-3 are the grid's left and top, 4-7 its width
  // and height, then cell size and the two colour indices. For example, bytes 40 01 at 4-5 give a
  // width of 320.
  if (rec.label == GifExtPlainText && !rec.blocks.empty() && rec.blocks[0].size() == 12) {
    const auto* g = reinterpret_cast<const uint8_t*>(rec.blocks[0].data());
    printf(" grid %dx%d at %d,%d cell %dx%d colours %d/%d text \"%s\"\n",
           g[4] | g[5] << 8, g[6] | g[7] << 8, g[0] | g[1] << 8, g[2] | g[3] << 8,
           g[8], g[9], g[10], g[11], Printable(Joined(rec, 1), 200).c_str());
    return;
  }
  // Any extension without a special form, or with too little data for it, prints only its
  // sub-block and byte counts.
  printf(" %llu sub-blocks, %llu bytes\n",
         static_cast<unsigned long long>(rec.block_total),
         static_cast<unsigned long long>(rec.byte_total));
}

void PrintText(const char* path, const Dump& d) {
  printf("file %s\n", path);
  if (d.version.empty()) return;
  printf("version %s\n", d.version.c_str());
  printf("screen %dx%d color-resolution %d background %d aspect %d\n", d.width,
         d.height, d.color_resolution, d.background, d.aspect);
  if (d.global_map.present) {
    printf("global-map %d entries%s\n", d.global_map.count,
           d.global_map.sorted ? " sorted" : "");
    PrintColorsText(d.global_map, "  ");
  } else {
    printf("global-map none\n");
  }
  for (size_t k = 0; k < d.records.size(); k++) {
    const Record& rec = d.records[k];
    printf("record %zu: ", k + 1);
    if (rec.kind == Record::kExtension) {
      PrintExtensionText(rec);
      continue;
    }
    const GifImageDescriptor& id = rec.desc;
    printf("image %d at %d,%d size %dx%d interlaced %d", rec.image_index,
           id.LeftPosition, id.TopPosition, id.Width, id.Height,
           id.Interlaced ? 1 : 0);
    if (rec.local_map.present) {
      printf(" local-map %d entries\n", rec.local_map.count);
      PrintColorsText(rec.local_map, "    ");
    } else {
      printf(" local-map none\n");
    }
    // The expected total is 0 for an image with no pixels, instead of a product of non-positive
    // sides.
    printf("    decoded %llu of %llu pixels%s\n",
           static_cast<unsigned long long>(rec.decoded_pixels),
           static_cast<unsigned long long>(
               id.Width > 0 && id.Height > 0
                   ? static_cast<uint64_t>(id.Width) * static_cast<uint64_t>(id.Height)
                   : 0),
           rec.decoded_all ? "" : " (incomplete)");
  }
  if (d.trailer) printf("trailer\n");
  printf("images %d\n", d.images);
}

// An absent map is written as null. A present one carries its declared entry count and the colours
// as six-digit hex strings.
void JsonColorMap(tools::JsonWriter* j, const char* key, const ColorMapInfo& map) {
  j->Key(key);
  if (!map.present) {
    j->Null();
    return;
  }
  j->BeginObject();
  j->Field("entries", map.count);
  j->Field("sorted", map.sorted);
  j->Key("colors");
  j->BeginArray();
  for (const GifRgb& c : map.colors) {
    char hex[8];
    snprintf(hex, sizeof hex, "%02x%02x%02x", c.Red, c.Green, c.Blue);
    j->String(hex);
  }
  j->EndArray();
  j->EndObject();
}

// Counts are written for every extension; the fields that depend on the label follow only when its
// data allows them.
void JsonExtension(tools::JsonWriter* j, const Record& rec) {
  j->Field("type", "extension");
  j->Field("label", rec.label);
  j->Field("kind", ExtensionKind(rec.label));
  j->Field("sub_blocks", static_cast<uint64_t>(rec.block_total));
  j->Field("bytes", static_cast<uint64_t>(rec.byte_total));
  if (rec.label == GifExtGraphicsControl && !rec.blocks.empty()) {
    GifGraphicsControl gcb;
    const std::string& b = rec.blocks[0];
    bool valid = DGifExtensionToGCB(b.size(), reinterpret_cast<const GifByte*>(b.data()),
                                    &gcb) == GifOk;
    j->Field("valid", valid);
    if (valid) {
      j->Field("disposal", gcb.Disposal);
      j->Field("disposal_name", DisposalName(gcb.Disposal));
      j->Field("user_input", gcb.WaitForInput);
      j->Field("delay_cs", gcb.DelayCentiseconds);
      j->Field("transparent_index", gcb.TransparentIndex);
    }
  } else if (rec.label == GifExtApplication && !rec.blocks.empty()) {
    j->Field("identifier", rec.blocks[0]);
    if (IsLoopApplication(rec)) j->Field("loop_count", LoopCount(rec));
  } else if (rec.label == GifExtComment) {
    j->Field("text", Joined(rec, 0));
  } else if (rec.label == GifExtPlainText && rec.blocks.size() >= 1) {
    j->Field("text", Joined(rec, 1));
  }
}

// Screen and global map appear only when the file opened; error is null on success and the reason
// otherwise.
void PrintJson(const char* path, const Dump& d) {
  tools::JsonWriter j(stdout);
  j.BeginObject();
  j.Field("file", path);
  if (!d.version.empty()) {
    j.Field("version", d.version);
    j.Key("screen");
    j.BeginObject();
    j.Field("width", d.width);
    j.Field("height", d.height);
    j.Field("color_resolution", d.color_resolution);
    j.Field("background", d.background);
    j.Field("aspect", d.aspect);
    j.EndObject();
    JsonColorMap(&j, "global_map", d.global_map);
  }
  j.Key("records");
  j.BeginArray();
  for (const Record& rec : d.records) {
    j.BeginObject();
    if (rec.kind == Record::kExtension) {
      JsonExtension(&j, rec);
    } else {
      j.Field("type", "image");
      j.Field("index", rec.image_index);
      j.Field("left", rec.desc.LeftPosition);
      j.Field("top", rec.desc.TopPosition);
      j.Field("width", rec.desc.Width);
      j.Field("height", rec.desc.Height);
      j.Field("interlaced", rec.desc.Interlaced);
      JsonColorMap(&j, "local_map", rec.local_map);
      j.Field("decoded_pixels", static_cast<uint64_t>(rec.decoded_pixels));
      j.Field("complete", rec.decoded_all);
    }
    j.EndObject();
  }
  j.EndArray();
  j.Field("images", d.images);
  j.Field("trailer", d.trailer);
  j.Key("error");
  j.StringOrNull(d.error);
  j.EndObject();
  j.Finish();
}

}  // namespace

// ParseDumpArgs returns -1 to go on; true lets this tool accept --colors.
int main(int argc, char** argv) {
  tools::DumpArgs args;
  const int status = tools::ParseDumpArgs(argc, argv, kProgram, CODECS_VERSION,
                                          true, PrintUsage, &args);
  if (status >= 0) return status;
  const bool json = args.json;
  const char* path = args.path;
  show_all_colors = args.all_colors;

  Dump dump;
  bool ok = ReadGif(path, args.limits, &dump);
  // The dump is printed even for a file that failed, showing everything read before the error.
  if (json) {
    PrintJson(path, dump);
  } else {
    PrintText(path, dump);
  }
  // Standard output is flushed before the error goes to standard error, so the dump comes first
  // when both share a terminal.
  fflush(stdout);
  if (!ok) {
    tools::ReportError(kProgram, path, dump.error);
    return tools::kExitBadInput;
  }
  return tools::kExitOk;
}
