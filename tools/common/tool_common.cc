/*
 * Shared helpers for the command-line tools. They read a whole input into memory up to a size cap,
 * write output through a temporary file that is only put in place by Commit, show a throttled
 * frame counter on stderr, parse converter and dump command lines (including the pixel limit),
 * turn WebP status codes and limit refusals into text, and emit indented JSON. PendingFile expects
 * Create, then any number of Write calls, then Commit or Abort. JsonWriter tracks a nesting depth
 * with one items flag per level, so BeforeValue can place commas, newlines and indentation. The
 * argument parsers return -1 to go on, or an exit code for the caller to return.
 */
#include "tool_common.h"

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>

#include "bitstream_decoder.h"
#include "riff_chunks.h"
#include "webp_container.h"

namespace tools {

// Inputs are held in memory whole; anything larger than this is refused
// rather than risking an allocation the machine cannot back.
constexpr uint64_t kMaxInputBytes = uint64_t{1} << 31;

FileBytes::~FileBytes() { free(data_); }

// On success the previous contents are replaced; on failure data_ and size_ keep their old values
// and reason says why.
bool FileBytes::Read(const char* path, std::string* reason) {
  FILE* f = fopen(path, "rb");
  if (f == nullptr) {
    *reason = strerror(errno);
    return false;
  }
  // Read in growing steps instead of trusting a size reported up front: the
  // input may be a pipe or a file that changes while it is read.
  size_t capacity = 0;
  size_t used = 0;
  uint8_t* buffer = nullptr;
  bool ok = true;
  for (;;) {
    if (used == capacity) {
      // Capacity doubles from 64 KiB (65536, 131072, ...) up to 2^31. An input that fills all 2^31
      // bytes is refused, because end of file is only seen by a read that still has room left.
      size_t grown = capacity == 0 ? 1 << 16 : capacity * 2;
      if (grown > kMaxInputBytes) {
        *reason = "file too large";
        ok = false;
        break;
      }
      auto* bigger = static_cast<uint8_t*>(realloc(buffer, grown));
      if (bigger == nullptr) {
        *reason = "out of memory";
        ok = false;
        break;
      }
      buffer = bigger;
      capacity = grown;
    }
    // fread may return short counts, so the loop only ends on a read of 0 bytes. ferror then
    // separates a read error from plain end of file.
    size_t got = fread(buffer + used, 1, capacity - used, f);
    used += got;
    if (got == 0) {
      if (ferror(f)) {
        *reason = strerror(errno != 0 ? errno : EIO);
        ok = false;
      }
      break;
    }
  }
  // The file is closed on both paths before the buffer is either handed over or freed.
  fclose(f);
  if (!ok) {
    free(buffer);
    return false;
  }
  free(data_);
  data_ = buffer;
  size_ = used;
  return true;
}

// Abort first discards a temporary file left by an earlier Create. Without force an existing
// target is refused here, and Commit checks again, since a file can appear in between. The
// temporary name sits beside the target, so it is on the same file system, where link and rename
// can work.
bool PendingFile::Create(const char* target, bool force, std::string* reason) {
  Abort();
  target_ = target;
  force_ = force;
  if (!force && access(target, F_OK) == 0) {
    *reason = "file exists (use -f to overwrite)";
    return false;
  }
  temp_ = std::string(target) + ".tmpXXXXXX";
  // mkstemp fills in the XXXXXX inside temp_'s own buffer, so temp_ then holds the real name that
  // Commit and Abort use.
  fd_ = mkstemp(temp_.data());
  if (fd_ < 0) {
    *reason = strerror(errno);
    temp_.clear();
    return false;
  }
  // mkstemp makes the file private; give it the mode a newly created file
  // would have.
  mode_t mask = umask(0);
  umask(mask);
  fchmod(fd_, 0666 & ~mask);
  return true;
}

// The caller now owns the descriptor. Write then fails with EBADF and Commit skips the close, but
// Commit and Abort still move or remove the temporary file.
int PendingFile::TakeDescriptor() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

// Short writes are resumed and EINTR is retried. A return of 0 is reported as EIO so the loop
// cannot spin forever.
bool PendingFile::Write(const uint8_t* data, size_t size, std::string* reason) {
  if (fd_ < 0) {
    *reason = strerror(EBADF);
    return false;
  }
  while (size > 0) {
    const ssize_t n = write(fd_, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *reason = strerror(n < 0 ? errno : EIO);
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Closing comes first, so an error that only shows at close keeps the file from being put in
// place. On any failure temp_ is kept, so Abort can still remove it. With force, rename replaces
// an existing target.
bool PendingFile::Commit(std::string* reason) {
  if (fd_ >= 0) {
    // A full disk on a network file system may only show at close.
    const int closed = close(fd_);
    fd_ = -1;
    if (closed != 0) {
      *reason = strerror(errno);
      return false;
    }
  }
  if (force_) {
    if (rename(temp_.c_str(), target_) != 0) {
      *reason = strerror(errno);
      return false;
    }
  } else if (link(temp_.c_str(), target_) == 0) {
    // link refuses an existing target with EEXIST, so without force nothing is overwritten. Once
    // linked, the target names the data and the temporary name is dropped.
    unlink(temp_.c_str());
  } else if (errno == EEXIST) {
    *reason = "file exists (use -f to overwrite)";
    return false;
  } else if (access(target_, F_OK) != 0 && rename(temp_.c_str(), target_) == 0) {
    // A file system without hard links: the check above is the best
    // that can be done against a file appearing meanwhile.
  } else {
    *reason = strerror(errno);
    return false;
  }
  // Cleared so that a later Abort or Create does not unlink a name that is gone or is now the
  // target.
  temp_.clear();
  return true;
}

void PendingFile::Abort() {
  if (fd_ >= 0) {
    close(fd_);
    fd_ = -1;
  }
  if (!temp_.empty()) {
    unlink(temp_.c_str());
    temp_.clear();
  }
}

namespace {

// A monotonic clock keeps the timing unaffected by changes to the wall clock.
double NowSeconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec * 1e-9;
}

}  // namespace

// Output is shown only when stderr is a terminal, so redirected stderr gets no carriage-return
// lines.
Progress::Progress(const char* program, bool enabled)
    : program_(program), enabled_(enabled && isatty(2)), start_(NowSeconds()) {}

void Progress::Update(int done, int total) {
  if (!enabled_) return;
  double now = NowSeconds();
  // Nothing shows during the first second, then at most one line every 0.1 s. A job that takes 0.8
  // s therefore never prints.
  if (now - start_ < 1.0 || now - last_ < 0.1) return;
  last_ = now;
  shown_ = true;
  fprintf(stderr, "\r%s: frame %d/%d", program_, done, total);
}

// The final line and newline are written only if Update printed something, so short jobs leave
// stderr untouched.
void Progress::Done(int total) {
  if (shown_) fprintf(stderr, "\r%s: frame %d/%d\n", program_, total, total);
}

// string_view text need not be NUL-terminated, so it is printed with %.*s and an explicit length.
void ReportError(const char* program, std::string_view subject,
                 std::string_view reason) {
  fprintf(stderr, "%s: %.*s: %.*s\n", program, static_cast<int>(subject.size()),
          subject.data(), static_cast<int>(reason.size()), reason.data());
}

// Accepts only a whole base-10 number (strtol also skips leading spaces). Null, empty, trailing
// characters, overflow (ERANGE) and values outside [low, high] all fail, and value is left
// unchanged when they do.
bool ParseInt(const char* text, long low, long high, long* value) {
  if (text == nullptr || *text == '\0') return false;
  errno = 0;
  char* end = nullptr;
  long v = strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || v < low || v > high) return false;
  *value = v;
  return true;
}

// Takes "--name=value" (i moves 1) or "--name value" (i moves 2). An argument that merely starts
// with the name, such as "--max-pixelsX", is not taken. If the name is the last argument, value is
// null, so ParseInt rejects it.
bool TakeOptionValue(int argc, char** argv, int* i, const char* name,
                     const char** value) {
  const char* arg = argv[*i];
  size_t n = strlen(name);
  if (strncmp(arg, name, n) != 0) return false;
  if (arg[n] == '=') {
    *value = arg + n + 1;
    *i += 1;
    return true;
  }
  if (arg[n] != '\0') return false;
  *value = *i + 1 < argc ? argv[*i + 1] : nullptr;
  *i += 2;
  return true;
}

// The one image bound serves as the per-image or canvas limit, and Total() supplies the bound on
// all images together. The frame count is left at zero.
GifLimits PixelLimits::ForGif() const {
  GifLimits l{};
  l.MaxImagePixels = image;
  l.MaxTotalPixels = Total();
  return l;
}

DecodeLimits PixelLimits::ForWebP() const {
  DecodeLimits l{};
  l.MaxCanvasPixels = image;
  l.MaxTotalPixels = Total();
  return l;
}

const char kMaxPixelsUsage[] =
    "  --max-pixels N  refuse a file with an image or canvas of more than N\n"
    "                  pixels, or with more than 16 x N pixels in all its\n"
    "                  images or frames (default 268435456, that is 2^28;\n"
    "                  0 = no limit)\n";

// Returns false if the argument is not --max-pixels, and true when it was taken, with usage_error
// set if the value is bad. A successful call leaves usage_error untouched, so callers start it at
// false.
bool TakeMaxPixels(int argc, char** argv, int* i, const char* program, PixelLimits* limits,
                   bool* usage_error) {
  const char* value = nullptr;
  if (!TakeOptionValue(argc, argv, i, "--max-pixels", &value)) return false;
  long number = 0;
  // 2^40 keeps 16 x N far from overflowing and is beyond any format's size.
  if (!ParseInt(value, 0, long{1} << 40, &number)) {
    fprintf(stderr, "%s: --max-pixels needs a number from 0 to 1099511627776\n", program);
    *usage_error = true;
    return true;
  }
  limits->image = static_cast<uint64_t>(number);
  return true;
}

// Decides which bound was passed. For example, 20000x20000 is 400000000 pixels, which is above
// 268435456, so the single-image text is chosen; otherwise the total is blamed.
std::string DescribeLimit(const PixelLimits& limits, const char* what, uint64_t width,
                          uint64_t height, uint64_t total) {
  char text[256];
  if (width * height > limits.image) {
    snprintf(text, sizeof text,
             "%s of %" PRIu64 "x%" PRIu64 " is %" PRIu64
             " pixels, above the limit of %" PRIu64 " (--max-pixels changes it)",
             what, width, height, width * height, limits.image);
  } else {
    snprintf(text, sizeof text,
             "images or frames add up to %" PRIu64
             " pixels or more, above the limit of %" PRIu64
             " in all (16 x --max-pixels)",
             total, limits.Total());
  }
  return text;
}

// Reconstructs why a WebP was refused: the canvas size comes from the features, and the total is
// each frame's width times height, summed over a strict demux. For example, 1000 frames of 16x16
// give 256000. If the demux fails the total stays 0. An empty result means no bound was passed or
// the header was unreadable.
std::string DescribeWebPLimit(const PixelLimits& limits, const uint8_t* data, size_t size) {
  BitstreamInfo info;
  if (WebPGetFeaturesInternal(data, size, &info, BitstreamApiLevel) != BitstreamOk) return "";
  uint64_t total = 0;
  const ByteSpan span = {data, size};
  DemuxHandle* demux = WebPDemuxInternal(&span, 0, nullptr, ContainerApiLevel);
  FrameCursor frame;
  if (demux != nullptr && WebPDemuxGetFrame(demux, 1, &frame)) {
    do {
      // Each dimension is cast to uint32_t and the product is taken in 64 bits, so a large frame
      // cannot overflow the sum.
      total += uint64_t(uint32_t(frame.Width)) * uint32_t(frame.Height);
    } while (WebPDemuxNextFrame(&frame));
  }
  WebPDemuxDelete(demux);
  const uint64_t width = uint32_t(info.ImageWidth), height = uint32_t(info.ImageHeight);
  if (limits.image == 0 || (width * height <= limits.image && total <= limits.Total())) return "";
  return DescribeLimit(limits, "canvas", width, height, total);
}

// Reads exactly four bytes. Letters, digits and space pass through; any other byte becomes %XX, so
// 0x01 gives "%01". hex holds those three characters plus the terminator.
std::string PrintableFourcc(const uint8_t* p) {
  std::string out;
  for (int k = 0; k < 4; k++) {
    unsigned c = p[k];
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                 (c >= '0' && c <= '9') || c == ' ';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      char hex[4];
      snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

// Covers both bitstream and container codes. The switch only compiles if all these constants
// differ, and codes not listed get "unknown error".
const char* WebPStatusText(int32_t status) {
  switch (status) {
    case BitstreamOk: return "no error";
    case BitstreamNoMemory: return "out of memory";
    case BitstreamBadArgument: return "invalid argument";
    case BitstreamCorrupt: return "corrupt image data";
    case BitstreamUnsupported: return "unsupported image data";
    case BitstreamTargetTooSmall: return "output buffer too small";
    case BitstreamNotAnImage: return "not a WebP file";
    case BitstreamTruncated: return "file is truncated";
    case ContainerBadArgument: return "invalid argument";
    case ContainerNoMemory: return "out of memory";
    case ContainerTruncated: return "file is truncated";
    case ContainerNotWebP: return "not a WebP file";
    case ContainerInvalid: return "invalid WebP container";
    case ContainerNoFrameLeft: return "no frame left";
    case BitstreamLimitExceeded:
    case ContainerLimitExceeded: return "exceeds a limit set by the caller";
    case ContainerTooLarge: return "too large for a WebP file";
    default: return "unknown error";
  }
}

// Only a truncated RIFF WebP gets byte counts, for example "file is truncated (1000 of 4096 bytes
// present)", with the full size taken from the header.
std::string DescribeWebPStatus(int32_t status, const uint8_t* data, size_t size) {
  dovrin::RiffHeader riff;
  if (status != ContainerTruncated ||
      dovrin::ReadRiffHeader(dovrin::Bytes(data, size), &riff) != dovrin::RiffForm::kWebP) {
    return WebPStatusText(status);
  }
  char text[96];
  snprintf(text, sizeof text, "%s (%zu of %" PRIu64 " bytes present)", WebPStatusText(status),
           size, riff.container_end);
  return text;
}

// after_key_ makes the next BeforeValue print nothing, so the value follows ": " on the same line.
void JsonWriter::Key(std::string_view key) {
  BeforeValue();
  Escaped(key);
  fputs(": ", out_);
  after_key_ = true;
}

void JsonWriter::String(std::string_view text) {
  BeforeValue();
  Escaped(text);
}

void JsonWriter::Bytes(const uint8_t* data, size_t size) {
  String(std::string_view(reinterpret_cast<const char*>(data), size));
}

void JsonWriter::Int(int64_t value) {
  BeforeValue();
  fprintf(out_, "%" PRId64, value);
}

void JsonWriter::Uint(uint64_t value) {
  BeforeValue();
  fprintf(out_, "%" PRIu64, value);
}

void JsonWriter::Bool(bool value) {
  BeforeValue();
  fputs(value ? "true" : "false", out_);
}

void JsonWriter::Null() {
  BeforeValue();
  fputs("null", out_);
}

// Only ends the line; open containers are not closed here.
void JsonWriter::Finish() { fputc('\n', out_); }

// depth_ stops rising at kMaxDepth. The new level starts with no items, so its first value gets no
// comma.
void JsonWriter::Open(char bracket) {
  BeforeValue();
  fputc(bracket, out_);
  if (depth_ < kMaxDepth) depth_++;
  has_items_[depth_] = false;
}

// An empty container closes on the same line, as "[]". One with items puts its bracket on a new
// line at the parent's indentation, since depth_ is lowered first.
void JsonWriter::Close(char bracket) {
  bool had_items = has_items_[depth_];
  if (depth_ > 0) depth_--;
  if (had_items) {
    fputc('\n', out_);
    Indent();
  }
  fputc(bracket, out_);
}

// Top-level values get no separator. Inside a container every item but the first gets a comma,
// then a newline and indentation, so 1 and 2 in an array print as "[\n  1,\n  2\n]".
void JsonWriter::BeforeValue() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (depth_ == 0) return;
  if (has_items_[depth_]) fputc(',', out_);
  fputc('\n', out_);
  has_items_[depth_] = true;
  Indent();
}

void JsonWriter::Indent() {
  for (int k = 0; k < depth_; k++) fputs("  ", out_);
}

void JsonWriter::Escaped(std::string_view text) {
  fputc('"', out_);
  for (unsigned char c : text) {
    switch (c) {
      case '"': fputs("\\\"", out_); break;
      case '\\': fputs("\\\\", out_); break;
      case '\n': fputs("\\n", out_); break;
      case '\r': fputs("\\r", out_); break;
      case '\t': fputs("\\t", out_); break;
      default:
        // Bytes are not known to be UTF-8, so only printable ASCII passes
        // through; the rest keeps its byte value as a code point.
        if (c < 0x20 || c >= 0x7F) {
          fprintf(out_, "\\u%04x", c);
        } else {
          fputc(c, out_);
        }
    }
  }
  fputc('"', out_);
}

namespace {

// One option of a converter's command line other than --help, --version
// and "--"; -1 to go on, else kExitUsage.
int TakeConvertOption(int argc, char** argv, int* i, const char* program,
                      const NumberOption* numbers, size_t number_count, ConvertArgs* args) {
  const char* arg = argv[*i];
  // Number options are tried first, and the first name that matches takes the argument;
  // TakeOptionValue has already advanced i.
  for (size_t n = 0; n < number_count; n++) {
    const char* value = nullptr;
    if (!TakeOptionValue(argc, argv, i, numbers[n].name, &value)) continue;
    if (!ParseInt(value, numbers[n].low, numbers[n].high, numbers[n].value)) {
      fprintf(stderr, "%s: %s needs a number from %ld to %ld\n", program, numbers[n].name,
              numbers[n].low, numbers[n].high);
      return kExitUsage;
    }
    return -1;
  }
  if (bool bad = false; TakeMaxPixels(argc, argv, i, program, &args->limits, &bad)) {
    return bad ? kExitUsage : -1;
  }
  // Any long option not taken above is unknown. A lone "-" never gets here, because the caller
  // treats it as a file name.
  if (arg[1] == '-') {
    fprintf(stderr, "%s: unknown option %s\n", program, arg);
    return kExitUsage;
  }
  // Bundled short flags: -f, -v, -fv.
  for (const char* p = arg + 1; *p != '\0'; p++) {
    if (*p == 'f') {
      args->force = true;
    } else if (*p == 'v') {
      args->verbose = true;
    } else {
      fprintf(stderr, "%s: unknown option -%c\n", program, *p);
      return kExitUsage;
    }
  }
  *i += 1;
  return -1;
}

}  // namespace

// The first file name is the input and the second the output; a third is a usage error. Anything
// after "--", and a lone "-", count as file names. The loop stops at the first error, so --help or
// --version only act if they come before it.
int ParseConvertArgs(int argc, char** argv, const char* program, const char* version,
                     const NumberOption* numbers, size_t number_count,
                     void (*print_usage)(FILE*), ConvertArgs* args) {
  bool options_done = false;
  int status = -1;
  int i = 1;
  while (status < 0 && i < argc) {
    const char* arg = argv[i];
    if (options_done || arg[0] != '-' || arg[1] == '\0') {
      if (args->input == nullptr) {
        args->input = arg;
      } else if (args->output == nullptr) {
        args->output = arg;
      } else {
        fprintf(stderr, "%s: too many arguments\n", program);
        status = kExitUsage;
      }
      i++;
    } else if (strcmp(arg, "--") == 0) {
      options_done = true;
      i++;
    } else if (strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0) {
      print_usage(stdout);
      return kExitOk;
    } else if (strcmp(arg, "--version") == 0) {
      printf("%s %s\n", program, version);
      return kExitOk;
    } else {
      status = TakeConvertOption(argc, argv, &i, program, numbers, number_count, args);
    }
  }
  // Missing files are reported only when no other error has been found, so a single message is
  // printed.
  if (status < 0 && (args->input == nullptr || args->output == nullptr)) {
    fprintf(stderr, "%s: need an input and an output file\n", program);
    status = kExitUsage;
  }
  if (status == kExitUsage) print_usage(stderr);
  return status;
}

int ParseDumpArgs(int argc, char** argv, const char* program, const char* version,
                  bool allow_colors, void (*print_usage)(FILE*), DumpArgs* args) {
  bool options_done = false;
  for (int i = 1; i < argc; i++) {
    const char* arg = argv[i];
    if (!options_done && arg[0] == '-' && arg[1] != '\0') {
      if (strcmp(arg, "--") == 0) {
        options_done = true;
      } else if (strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0) {
        print_usage(stdout);
        return kExitOk;
      } else if (strcmp(arg, "--version") == 0) {
        printf("%s %s\n", program, version);
        return kExitOk;
      } else if (strcmp(arg, "--json") == 0) {
        args->json = true;
      } else if (allow_colors && strcmp(arg, "--colors") == 0) {
        args->all_colors = true;
      } else if (bool bad = false; TakeMaxPixels(argc, argv, &i, program, &args->limits, &bad)) {
        if (bad) return kExitUsage;
        --i;  // the loop steps past the value
      } else {
        fprintf(stderr, "%s: unknown option %s\n", program, arg);
        print_usage(stderr);
        return kExitUsage;
      }
      continue;
    }
    // Dump tools take exactly one file, which may also come after "--".
    if (args->path != nullptr) {
      fprintf(stderr, "%s: more than one file given\n", program);
      print_usage(stderr);
      return kExitUsage;
    }
    args->path = arg;
  }
  if (args->path == nullptr) {
    fprintf(stderr, "%s: no file given\n", program);
    print_usage(stderr);
    return kExitUsage;
  }
  return -1;
}

}  // namespace tools
