// Shared pieces of the command-line tools: whole-file input, output that
// appears only once complete, a frame counter, a small JSON writer, option
// parsing helpers and plain-language texts for the statuses the WebP
// libraries report.
#ifndef CODECS_TOOLS_COMMON_TOOL_COMMON_H_
#define CODECS_TOOLS_COMMON_TOOL_COMMON_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "gif_codec.h"
#include "webp_container.h"

namespace tools {

// Exit statuses shared by every tool.
inline constexpr int kExitOk = 0;
inline constexpr int kExitBadInput = 1;
inline constexpr int kExitUsage = 2;

// A whole file in one malloc'd block; freed on destruction.
class FileBytes {
 public:
  FileBytes() = default;
  FileBytes(const FileBytes&) = delete;
  FileBytes& operator=(const FileBytes&) = delete;
  ~FileBytes();

  // Reads `path` completely. On failure returns false and sets *reason to a
  // short description ("No such file or directory", "file too large").
  bool Read(const char* path, std::string* reason);

  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

// A file written under a temporary name beside its target and moved into
// place only when complete, so that a failed conversion never leaves a
// partial file nor destroys an existing one. Without `force` an existing
// target is never replaced, not even one that appears while the file is
// written. Whatever has not been committed is removed on destruction.
class PendingFile {
 public:
  PendingFile() = default;
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;
  ~PendingFile() { Abort(); }

  // Creates the temporary file, with the mode a newly created file would
  // have. False with *reason set when the target exists (and `force` is
  // not given) or the file cannot be created.
  bool Create(const char* target, bool force, std::string* reason);

  // Hands the open descriptor to a writer that closes it itself; -1 when
  // there is none. Commit then expects it closed.
  int TakeDescriptor();

  // Writes all `size` bytes to the descriptor the file still holds.
  bool Write(const uint8_t* data, size_t size, std::string* reason);

  // Closes the descriptor if the file still holds it and moves the file
  // into place.
  bool Commit(std::string* reason);

  // Closes and removes the temporary file; nothing when there is none.
  void Abort();

 private:
  const char* target_ = nullptr;
  bool force_ = false;
  std::string temp_;
  int fd_ = -1;
};

// Frame counter on standard error, shown only on a terminal and only once
// a conversion has run long enough for someone to wonder.
class Progress {
 public:
  Progress(const char* program, bool enabled);
  void Update(int done, int total);
  // Ends the counter's line, when it was shown.
  void Done(int total);

 private:
  const char* program_;
  bool enabled_;
  double start_;
  double last_ = 0;
  bool shown_ = false;
};

// Prints "PROGRAM: SUBJECT: REASON" on standard error.
void ReportError(const char* program, std::string_view subject,
                 std::string_view reason);

// Parses a decimal integer in [low, high]; false for anything else.
bool ParseInt(const char* text, long low, long high, long* value);

// Matches "--name VALUE" and "--name=VALUE" at argv[*i]. On a match stores
// the value (nullptr when "--name" is the last argument), advances *i past
// what it used and returns true.
bool TakeOptionValue(int argc, char** argv, int* i, const char* name,
                     const char** value);

// What one input may cost a tool: `image` pixels for an image or a canvas
// and 16 times that over all images or frames of the file (by default 2^28
// and 2^32), unless --max-pixels N sets `image` to N (0: no bound at all).
struct PixelLimits {
  uint64_t image = uint64_t{1} << 28;
  uint64_t Total() const { return image * 16; }
  GifLimits ForGif() const;
  DecodeLimits ForWebP() const;
};

// The --max-pixels line of a tool's usage text.
extern const char kMaxPixelsUsage[];

// Matches "--max-pixels N" (or "--max-pixels=N") at argv[*i] like
// TakeOptionValue. A value that is not a number from 0 to 2^40 is reported
// on standard error and *usage_error set.
bool TakeMaxPixels(int argc, char** argv, int* i, const char* program, PixelLimits* limits,
                   bool* usage_error);

// Which bound of `limits` an input broke, as the tools say it: the image
// or canvas `what` of width x height when it is above the bound for one
// image, otherwise the pixels `total` of all images or frames together.
std::string DescribeLimit(const PixelLimits& limits, const char* what, uint64_t width,
                          uint64_t height, uint64_t total);

// DescribeLimit for a whole WebP file whose canvas or frames break
// `limits` (as a decoder given them refuses it with ContainerLimitExceeded);
// empty when the file is within them.
std::string DescribeWebPLimit(const PixelLimits& limits, const uint8_t* data, size_t size);

// The command line of the converters: PROGRAM [options] IN OUT, with
// --help, --version, "--", the flags -f (force) and -v (verbose), also
// bundled as -fv, --max-pixels N, and numeric options given as "--name N" or "--name=N".
struct NumberOption {
  const char* name;  // "--effort"
  long low, high;    // accepted range
  long* value;       // receives the number
};

struct ConvertArgs {
  bool force = false;
  bool verbose = false;
  PixelLimits limits;  // --max-pixels N
  const char* input = nullptr;
  const char* output = nullptr;
};

// Parses the command line into *args and the numeric options. Returns -1
// when the program should go on, otherwise the exit status to return at
// once: kExitOk after --help or --version, kExitUsage after a usage error,
// which is reported on standard error followed by the usage.
int ParseConvertArgs(int argc, char** argv, const char* program, const char* version,
                     const NumberOption* numbers, size_t number_count,
                     void (*print_usage)(FILE*), ConvertArgs* args);

// The command line of the dump tools: PROGRAM [--json] [--colors] FILE,
// with --help, --version and "--" handled here.
struct DumpArgs {
  bool json = false;
  bool all_colors = false;  // only when `allow_colors` was given
  PixelLimits limits;       // --max-pixels
  const char* path = nullptr;
};

// Parses the command line into *args. Returns -1 when the program should go
// on, otherwise the exit status to return at once (after --help, --version
// or a usage error, which is reported with the usage on standard error).
int ParseDumpArgs(int argc, char** argv, const char* program, const char* version,
                  bool allow_colors, void (*print_usage)(FILE*), DumpArgs* args);

// The four-character code at `p` with every byte outside A-Z a-z 0-9 and
// space written as %XX, so that a damaged code still prints as plain text.
std::string PrintableFourcc(const uint8_t* p);

// The meaning of a status of either WebP library: a BitstreamStatus or a
// ContainerStatus (the two never share a value).
const char* WebPStatusText(int32_t status);

// WebPStatusText for the status a WebP library gave for the file `data`,
// with the number of bytes present and promised when it is a cut RIFF file.
std::string DescribeWebPStatus(int32_t status, const uint8_t* data, size_t size);

// A streaming JSON writer with two-space indentation. Nesting is the
// program's own (never the input's), so a small fixed depth suffices.
class JsonWriter {
 public:
  explicit JsonWriter(FILE* out) : out_(out) {}

  void BeginObject() { Open('{'); }
  void EndObject() { Close('}'); }
  void BeginArray() { Open('['); }
  void EndArray() { Close(']'); }
  // The key of the next value inside an object.
  void Key(std::string_view key);

  void String(std::string_view text);
  // Bytes as text: printable ASCII kept, everything else escaped.
  void Bytes(const uint8_t* data, size_t size);
  void Int(int64_t value);
  void Uint(uint64_t value);
  void Bool(bool value);
  void Null();
  // A text, or null when it is empty (an absent error message, say).
  void StringOrNull(std::string_view text) {
    if (text.empty()) {
      Null();
    } else {
      String(text);
    }
  }

  // Key followed by a value, for brevity.
  void Field(std::string_view key, std::string_view text) { Key(key); String(text); }
  void Field(std::string_view key, const char* text) { Key(key); String(text); }
  void Field(std::string_view key, int64_t value) { Key(key); Int(value); }
  void Field(std::string_view key, int value) { Key(key); Int(value); }
  void Field(std::string_view key, uint32_t value) { Key(key); Uint(value); }
  void Field(std::string_view key, uint64_t value) { Key(key); Uint(value); }
  void Field(std::string_view key, bool value) { Key(key); Bool(value); }

  // Ends the document with a newline.
  void Finish();

 private:
  static constexpr int kMaxDepth = 16;
  void Open(char bracket);
  void Close(char bracket);
  void BeforeValue();
  void Indent();
  void Escaped(std::string_view text);

  FILE* out_;
  int depth_ = 0;
  bool has_items_[kMaxDepth + 1] = {};
  bool after_key_ = false;
};

}  // namespace tools

#endif  // CODECS_TOOLS_COMMON_TOOL_COMMON_H_
