// webpdump: prints the structure of a WebP file, chunk by chunk and frame by
// frame; on a truncated or damaged file it prints what it could read and
// where reading stopped.
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bitstream_decoder.h"
#include "riff_chunks.h"
#include "tool_common.h"
#include "webp_container.h"

namespace {

using dovrin::Bytes;
using dovrin::ChunkHeader;
using dovrin::kAnmfHeaderSize;
using dovrin::kChunkHeaderSize;

constexpr const char* kProgram = "webpdump";

// The %s takes tools::kMaxPixelsUsage, the lines of the pixel-limit option, between --json and
// --help.
void PrintUsage(FILE* out) {
  fprintf(out,
          "Usage: webpdump [--json] FILE.webp\n"
          "Prints the structure of a WebP file: RIFF size, every chunk with its\n"
          "offset and size (also inside animation frames), the extended-format\n"
          "flags, canvas, loop count and background colour, each frame (position,\n"
          "size, duration, blending, disposal, lossy or lossless, alpha) and the\n"
          "metadata chunks. A truncated file is dumped as far as it goes.\n"
          "\n"
          "  --json     machine-readable output\n"
          "%s"
          "  --help     this text\n"
          "  --version  the version\n"
          "\n"
          "Exit status: 0 success, 1 unreadable, truncated or invalid file or one\n"
          "above the limits (what was read is still printed), 2 bad usage.\n",
          tools::kMaxPixelsUsage);
}

// One chunk as the walk met it: size is what the header claims, present is how much of the padded
// payload the walked range holds, and truncated means present fell short of the padded size.
struct Chunk {
  std::string fourcc;   // printable form
  uint32_t code = 0;
  uint64_t offset = 0;  // of the 8-byte header
  uint64_t size = 0;    // payload size from the header
  uint64_t present = 0; // payload bytes (with pad) in the file
  bool truncated = false;
  bool nested = false;  // inside an ANMF payload
  std::string detail;   // decoded header fields, text form
};

// One frame as the demuxer lists it, with its kind judged from the first chunks of its payload and
// the payload's offset counted from the start of the file.
struct FrameInfo {
  FrameCursor cursor = {};
  const char* kind = "unknown";
  uint64_t payload_offset = 0;  // in the file
};

// Everything the output shows. main fills riff, riff_size, bare and bare_info, WalkChunks fills
// chunks, parsed_to and walk_problem, and ReadDemux fills the rest; PrintText and PrintJson only
// read it.
struct Dump {
  uint64_t file_size = 0;
  bool riff = false;
  uint64_t riff_size = 0;
  std::vector<Chunk> chunks;
  uint64_t parsed_to = 0;   // first byte the chunk walk did not account for
  std::string walk_problem; // why the walk stopped early, if it did
  // From the demuxer.
  int32_t progress = ProgressFailed;
  bool have_demux = false;
  uint32_t flags = 0, width = 0, height = 0, loops = 0, backdrop = 0;
  std::vector<FrameInfo> frames;
  bool bare = false;
  BitstreamInfo bare_info = {};
};

// Names the known flag bits set in `flags`, space-separated, in a fixed order, or "none" when none
// is set; bits without a name are left out here but still show in the hex value printed beside.
std::string FlagNames(uint32_t flags) {
  std::string names;
  auto add = [&](uint32_t bit, const char* name) {
    if ((flags & bit) == 0) return;
    if (!names.empty()) names += ' ';
    names += name;
  };
  add(FlagAnimated, "animation");
  add(FlagAlpha, "alpha");
  add(FlagIccProfile, "icc");
  add(FlagExif, "exif");
  add(FlagXmp, "xmp");
  return names.empty() ? "none" : names;
}

// Header fields of the chunk kinds that have them, from the chunk's header
// and the bytes of its padded payload present (`chunk`).
std::string ChunkDetail(const ChunkHeader& header, Bytes chunk) {
  // `chunk` starts at the 8-byte header, so the payload begins kChunkHeaderSize bytes in. Each
  // kind is decoded only when enough of its payload is present, so a cut chunk simply gets no
  // detail and the empty string is returned.
  const Bytes payload = chunk.subspan(kChunkHeaderSize);
  char text[160];
  if (header.Is(dovrin::kTagVp8x) && payload.size() >= dovrin::kVp8xPayloadSize) {
    const dovrin::Vp8xFields v = dovrin::ReadVp8x(payload.data());
    snprintf(text, sizeof text, "flags 0x%02x (%s) canvas %ux%u", v.flags,
             FlagNames(v.flags).c_str(), v.canvas_width, v.canvas_height);
    return text;
  }
  if (header.Is(dovrin::kTagAnim) && payload.size() >= dovrin::kAnimPayloadSize) {
    const dovrin::AnimFields a = dovrin::ReadAnim(payload.data());
    snprintf(text, sizeof text, "background 0x%08x loop count %u", a.background, a.loops);
    return text;
  }
  if (header.Is(dovrin::kTagAnmf) && payload.size() >= kAnmfHeaderSize) {
    const dovrin::AnmfFields f = dovrin::ReadAnmf(payload.data());
    snprintf(text, sizeof text, "frame %ux%u at %u,%u duration %u ms dispose %s blend %s",
             f.width, f.height, f.left, f.top, f.duration,
             f.dispose_clear ? "background" : "none", f.blend_overwrite ? "none" : "alpha");
    return text;
  }
  if (header.Is(dovrin::kTagAlph) && !payload.empty()) {
    // Indexed by the compression and filter values ReadAlphHeader gives, four names each.
    static const char* const kCompressions[] = {"none", "lossless", "reserved", "reserved"};
    static const char* const kFilters[] = {"none", "horizontal", "vertical", "gradient"};
    const dovrin::AlphHeader a = dovrin::ReadAlphHeader(payload[0]);
    snprintf(text, sizeof text, "compression %s filter %s preprocessing %d",
             kCompressions[a.compression], kFilters[a.filter], a.preprocessing);
    return text;
  }
  if (header.IsImage()) {
    BitstreamInfo info;
    // The whole chunk, header included, is handed to the feature reader; a failure still yields a
    // detail naming the status.
    int status = WebPGetFeaturesInternal(chunk.data(), chunk.size(), &info, BitstreamApiLevel);
    if (status == BitstreamOk) {
      snprintf(text, sizeof text, "%s %dx%d%s",
               header.Is(dovrin::kTagVp8l) ? "lossless" : "lossy", info.ImageWidth,
               info.ImageHeight, info.AlphaPresent ? " alpha" : "");
    } else {
      snprintf(text, sizeof text, "header unreadable: %s", tools::WebPStatusText(status));
    }
    return text;
  }
  return "";
}

// Lists the chunks between `start` and `end` (end within the file). An ANMF
// chunk's own chunks are listed after it, one level deep.
void WalkChunks(Bytes file, uint64_t start, uint64_t end, bool nested, Dump* d) {
  dovrin::ChunkWalker walker(file, start, end);
  ChunkHeader header;
  while (walker.Next(&header)) {
    Chunk c;
    c.code = header.code;
    c.fourcc = tools::PrintableFourcc(file.data() + header.at);
    c.offset = header.at;
    c.size = header.size;
    c.nested = nested;
    // left is what the walked range still holds after this header, and present is the smaller of
    // it and the padded size. Example: payload at 108, padded size 50, end 130 gives left 22,
    // present 22, truncated, next 130.
    const uint64_t left = end - header.PayloadAt();
    c.present = header.Padded() < left ? header.Padded() : left;
    c.truncated = c.present < header.Padded();
    const uint64_t next = header.PayloadAt() + c.present;
    c.detail = ChunkDetail(header, file.subspan(header.at, kChunkHeaderSize + c.present));
    // Only a top-level ANMF whose fixed frame header arrived whole is walked inside, and chunks
    // found there are never walked again, so the listing stays one level deep.
    const bool anmf = !nested && header.Is(dovrin::kTagAnmf) && c.present >= kAnmfHeaderSize;
    // Copied out because `c` is moved into the list on the next line; pushing before the recursion
    // puts the ANMF row ahead of its own chunks.
    const bool truncated = c.truncated;
    d->chunks.push_back(std::move(c));
    if (anmf) WalkChunks(file, header.PayloadAt() + kAnmfHeaderSize, next, true, d);
    // Inside a frame, an oversize or cut chunk only ends the frame's walk; walk_problem and
    // parsed_to are left to the top level, which judges the ANMF chunk as a whole.
    if (nested) {
      if (!header.SizeAllowed() || truncated) return;
      continue;
    }
    if (!header.SizeAllowed()) {
      d->walk_problem = "chunk size above the largest allowed";
      // parsed_to stays at this chunk's header: none of an oversize chunk's bytes count as walked.
      d->parsed_to = header.at;
      return;
    }
    // Judged by the chunk itself: an ANMF chunk cut after the last of its
    // own chunks that arrived whole is cut all the same.
    if (truncated) {
      d->parsed_to = next;
      d->walk_problem = "the file ends inside this chunk";
      return;
    }
  }
  // A nested walk never touches parsed_to, which belongs to the top-level walk alone.
  if (nested) return;
  d->parsed_to = walker.position();
  // Next stopped short of the end, so fewer bytes than a chunk header remained; the message
  // reports how many and where they start.
  if (walker.position() < end) {
    char text[96];
    snprintf(text, sizeof text, "%" PRIu64 " stray bytes at offset %" PRIu64
             " (too few for a chunk header)", end - walker.position(), walker.position());
    d->walk_problem = text;
  }
}

const char* FrameKind(const FrameCursor& f, bool bare, const BitstreamInfo& bare_info) {
  // A bare bitstream has a single frame whose kind comes from the probe in main. Otherwise the
  // payload's first chunk is read, and when it is ALPH the image tag is looked for where that
  // chunk ends.
  if (bare) return bare_info.Format == FormatLossless ? "lossless" : "lossy";
  // A frame payload is an optional ALPH chunk, then the image chunk.
  const Bytes payload(f.Payload.Start, f.Payload.ByteCount);
  ChunkHeader first;
  uint64_t image_at = 0;
  if (dovrin::ReadChunkHeader(payload, 0, &first) && first.Is(dovrin::kTagAlph)) {
    image_at = first.End();
  }
  if (dovrin::TagAt(payload, image_at, dovrin::kTagVp8l)) return "lossless";
  if (dovrin::TagAt(payload, image_at, dovrin::kTagVp8)) return "lossy";
  // Neither image tag at that place, as in a damaged or cut payload, gives "unknown".
  return "unknown";
}

void ReadDemux(const uint8_t* data, uint64_t size, Dump* d) {
  ByteSpan span = {data, size};
  // Unlike main's whole-file check, which passes 0 and no progress pointer, this call passes 1 and
  // &d->progress, and the state it reaches is kept for the parse line.
  DemuxHandle* demux = WebPDemuxInternal(&span, 1, &d->progress, ContainerApiLevel);
  if (demux == nullptr) return;
  d->have_demux = true;
  d->flags = WebPDemuxGetI(demux, QueryFlags);
  d->width = WebPDemuxGetI(demux, QueryWidth);
  d->height = WebPDemuxGetI(demux, QueryHeight);
  d->loops = WebPDemuxGetI(demux, QueryLoops);
  d->backdrop = WebPDemuxGetI(demux, QueryBackdrop);
  FrameCursor cursor;
  // Frames are numbered from 1. The cursor is advanced until NextFrame fails and then released;
  // with no first frame there is nothing to release.
  if (WebPDemuxGetFrame(demux, 1, &cursor)) {
    do {
      FrameInfo f;
      f.cursor = cursor;
      // Depends on d->bare and d->bare_info, which main sets before calling ReadDemux.
      f.kind = FrameKind(cursor, d->bare, d->bare_info);
      // The payload points into `data`, so the pointer difference is its offset in the file.
      f.payload_offset = static_cast<uint64_t>(cursor.Payload.Start - data);
      d->frames.push_back(f);
    } while (WebPDemuxNextFrame(&cursor));
    WebPDemuxReleaseIterator(&cursor);
  }
  WebPDemuxDelete(demux);
}

const char* ProgressName(int32_t progress) {
  // Any other value, ProgressFailed included, reads "failed".
  switch (progress) {
    case ProgressComplete: return "complete";
    case ProgressHeaderKnown: return "header known, frames incomplete";
    case ProgressAwaitingHeader: return "header incomplete";
    default: return "failed";
  }
}

// Every top-level chunk that is not one of the six structural kinds counts as metadata, unknown
// ones included; chunks inside frames never do.
bool IsMetadata(const Chunk& c) {
  static constexpr uint32_t kStructural[] = {dovrin::kTagVp8x, dovrin::kTagAnim,
                                             dovrin::kTagAnmf, dovrin::kTagAlph,
                                             dovrin::kTagVp8,  dovrin::kTagVp8l};
  if (c.nested) return false;
  for (uint32_t code : kStructural) {
    if (c.code == code) return false;
  }
  return true;
}

// Sections in order: the file, then the container (bare bitstream, RIFF chunk list, or nothing
// when neither), the demuxer's fields, metadata, and last a parse line that is always printed.
void PrintText(const char* path, const Dump& d) {
  printf("file %s (%" PRIu64 " bytes)\n", path, d.file_size);
  if (d.bare) {
    printf("bare %s bitstream, no RIFF container\n",
           d.bare_info.Format == FormatLossless ? "VP8L" : "VP8");
  } else if (d.riff) {
    // A RIFF size excludes the 8 bytes of the RIFF tag and size field, so a size of 1000 means the
    // container ends at byte 1008.
    printf("RIFF size %" PRIu64 " (container ends at byte %" PRIu64 ")\n", d.riff_size,
           d.riff_size + 8);
    printf("chunks %zu\n", d.chunks.size());
    for (const Chunk& c : d.chunks) {
      // Chunks inside a frame are indented four spaces, top-level ones two.
      printf("%s%-4s at %" PRIu64 " size %" PRIu64, c.nested ? "    " : "  ", c.fourcc.c_str(),
             c.offset, c.size);
      if (c.truncated) printf(" (only %" PRIu64 " bytes present)", c.present);
      if (!c.detail.empty()) printf(": %s", c.detail.c_str());
      printf("\n");
    }
  }
  if (d.have_demux) {
    printf("canvas %ux%u flags 0x%02x (%s)\n", d.width, d.height, d.flags,
           FlagNames(d.flags).c_str());
    printf("loop count %u%s background 0x%08x\n", d.loops, d.loops == 0 ? " (forever)" : "",
           d.backdrop);
    printf("frames %zu\n", d.frames.size());
    for (const FrameInfo& f : d.frames) {
      const FrameCursor& c = f.cursor;
      printf("  frame %d: %dx%d at %d,%d duration %d ms dispose %s blend %s %s alpha %s%s\n",
             c.Index, c.Width, c.Height, c.Left, c.Top, c.FrameDuration,
             c.Dispose == DisposeClear ? "background" : "none",
             c.Blend == BlendOverwrite ? "none" : "alpha", f.kind,
             c.AlphaPresent ? "yes" : "no", c.FullyPresent ? "" : " (incomplete)");
    }
  }
  size_t meta = 0;
  // Counted first, so the metadata heading appears only when at least one such chunk exists.
  for (const Chunk& c : d.chunks) meta += IsMetadata(c) ? 1 : 0;
  if (meta > 0) {
    printf("metadata %zu\n", meta);
    for (const Chunk& c : d.chunks) {
      if (IsMetadata(c)) {
        printf("  %s at %" PRIu64 " size %" PRIu64 "\n", c.fourcc.c_str(), c.offset, c.size);
      }
    }
  }
  printf("parsed %s", ProgressName(d.progress));
  // Only a RIFF file has a chunk walk to report.
  if (d.riff) printf(", chunks read up to byte %" PRIu64 " of %" PRIu64, d.parsed_to, d.file_size);
  if (!d.walk_problem.empty()) printf(": %s", d.walk_problem.c_str());
  printf("\n");
}

// Holds the same facts as PrintText in one JSON object. chunks, metadata, parse and error are
// always written, riff_size is null outside RIFF, and flags, canvas, loop_count, background and
// frames appear only when the demuxer ran.
void PrintJson(const char* path, const Dump& d, const std::string& error) {
  tools::JsonWriter j(stdout);
  j.BeginObject();
  j.Field("file", path);
  j.Field("file_size", d.file_size);
  j.Field("container", d.bare ? "bitstream" : d.riff ? "riff" : "none");
  j.Key("riff_size");
  if (d.riff) {
    j.Uint(d.riff_size);
  } else {
    j.Null();
  }
  j.Key("chunks");
  j.BeginArray();
  for (const Chunk& c : d.chunks) {
    j.BeginObject();
    j.Field("fourcc", c.fourcc);
    j.Field("offset", c.offset);
    j.Field("size", c.size);
    j.Field("present", c.present);
    j.Field("truncated", c.truncated);
    j.Field("in_frame", c.nested);
    if (!c.detail.empty()) j.Field("detail", c.detail);
    j.EndObject();
  }
  j.EndArray();
  if (d.have_demux) {
    j.Key("flags");
    j.BeginObject();
    j.Field("value", d.flags);
    j.Field("animation", (d.flags & FlagAnimated) != 0);
    j.Field("alpha", (d.flags & FlagAlpha) != 0);
    j.Field("icc", (d.flags & FlagIccProfile) != 0);
    j.Field("exif", (d.flags & FlagExif) != 0);
    j.Field("xmp", (d.flags & FlagXmp) != 0);
    j.EndObject();
    j.Key("canvas");
    j.BeginObject();
    j.Field("width", d.width);
    j.Field("height", d.height);
    j.EndObject();
    j.Field("loop_count", d.loops);
    char bg[16];
    // Written as a hex string, as in the text output.
    snprintf(bg, sizeof bg, "0x%08x", d.backdrop);
    j.Field("background", bg);
    j.Key("frames");
    j.BeginArray();
    for (const FrameInfo& f : d.frames) {
      const FrameCursor& c = f.cursor;
      j.BeginObject();
      j.Field("index", c.Index);
      j.Field("left", c.Left);
      j.Field("top", c.Top);
      j.Field("width", c.Width);
      j.Field("height", c.Height);
      j.Field("duration", c.FrameDuration);
      j.Field("dispose", c.Dispose == DisposeClear ? "background" : "none");
      j.Field("blend", c.Blend == BlendOverwrite ? "none" : "alpha");
      j.Field("kind", f.kind);
      j.Field("alpha", c.AlphaPresent != 0);
      j.Field("complete", c.FullyPresent != 0);
      j.Field("payload_offset", f.payload_offset);
      j.Field("payload_size", static_cast<uint64_t>(c.Payload.ByteCount));
      j.EndObject();
    }
    j.EndArray();
  }
  j.Key("metadata");
  j.BeginArray();
  for (const Chunk& c : d.chunks) {
    if (!IsMetadata(c)) continue;
    j.BeginObject();
    j.Field("fourcc", c.fourcc);
    j.Field("offset", c.offset);
    j.Field("size", c.size);
    j.EndObject();
  }
  j.EndArray();
  j.Key("parse");
  j.BeginObject();
  j.Field("progress", d.progress);
  j.Field("state", ProgressName(d.progress));
  // parsed_to, which stays 0 when the file is not RIFF.
  j.Field("bytes_walked", d.parsed_to);
  if (!d.walk_problem.empty()) j.Field("stopped", d.walk_problem);
  j.EndObject();
  j.Key("error");
  j.StringOrNull(error);
  j.EndObject();
  j.Finish();
}

}  // namespace

// Order: parse arguments, read the file, walk the RIFF chunks or probe for a bare bitstream, run
// the demuxer on what arrived, then judge the whole file. The dump is printed even when an error
// is found, and only then is the error reported.
int main(int argc, char** argv) {
  tools::DumpArgs args;
  const int status = tools::ParseDumpArgs(argc, argv, kProgram, CODECS_VERSION,
                                          false, PrintUsage, &args);
  // A non-negative status means parsing already ended the run (help, version or bad usage) and is
  // the exit code.
  if (status >= 0) return status;
  const bool json = args.json;
  const char* path = args.path;

  tools::FileBytes file;
  std::string reason;
  if (!file.Read(path, &reason)) {
    tools::ReportError(kProgram, path, reason);
    return tools::kExitBadInput;
  }
  const uint8_t* data = file.data();
  const Bytes bytes(data, file.size());
  Dump d;
  d.file_size = file.size();
  dovrin::RiffHeader riff;
  const dovrin::RiffForm form = dovrin::ReadRiffHeader(bytes, &riff);
  if (form == dovrin::RiffForm::kWebP || form == dovrin::RiffForm::kBadSize) {
    // Dumped whatever its size says, so that a damaged one shows how.
    d.riff = true;
    d.riff_size = riff.size;
    // The walk ends at the container's end or the file's, whichever comes first: a cut file is
    // walked to its last byte, and bytes after the container are not walked.
    const uint64_t end = riff.container_end < d.file_size ? riff.container_end : d.file_size;
    WalkChunks(bytes, dovrin::kRiffHeaderSize, end, false, &d);
  } else if (d.file_size > 0 &&
             WebPGetFeaturesInternal(data, d.file_size, &d.bare_info, BitstreamApiLevel) ==
                 BitstreamOk) {
    d.bare = true;
  }
  // An empty file skips the demuxer, leaving progress as failed.
  if (d.file_size > 0) ReadDemux(data, d.file_size, &d);

  // The file is good when the demuxer accepts it whole; if not, it says why.
  std::string error;
  if (d.file_size == 0) {
    error = "empty file";
  } else {
    ByteSpan span = {data, d.file_size};
    int32_t why = ContainerOk;
    // Run on the whole file without partial mode, so any fault or missing byte gives a null handle
    // and a status to describe.
    DemuxHandle* whole = WebPDemuxWithStatusInternal(&span, 0, nullptr, &why,
                                                     ContainerApiLevel);
    if (whole == nullptr) error = tools::DescribeWebPStatus(why, data, d.file_size);
    WebPDemuxDelete(whole);
    // What decoding it would cost, by the same bounds as the converters.
    if (error.empty()) error = tools::DescribeWebPLimit(args.limits, data, d.file_size);
  }

  if (json) {
    PrintJson(path, d, error);
  } else {
    PrintText(path, d);
  }
  // Flushed before the error is reported, so the complete dump comes first when both streams go to
  // one terminal.
  fflush(stdout);
  if (!error.empty()) {
    tools::ReportError(kProgram, path, error);
    return tools::kExitBadInput;
  }
  return tools::kExitOk;
}
