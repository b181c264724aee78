// Animation writer round trips: the input describes a short sequence of
// small RGBA canvases with their start times; the animation decoder must
// give every canvas back exactly (identical neighbours merged) with the end
// times the starts imply. Any difference aborts.
//
// Last bytes: effort (mod 10), canvas width and height (1..32 each), number
// of canvases (1..8). The rest, read from the front (zeros once it runs
// out), describes each canvas as edits of the one before: a count (0..3),
// then per edit an operation, a rectangle (x, y, width, height bytes) and
// four colour bytes, and last a time step (0..254 ms, or 255 for a step past
// the 24-bit frame duration).
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_common.h"
#include "webp_container.h"

namespace {

// Reads the body from the front; zeros once it runs out.
struct Body {
  const uint8_t* data;
  size_t size;
  size_t pos = 0;
  uint8_t Next() { return pos < size ? data[pos++] : 0; }
};

struct Canvas {
  std::vector<uint8_t> rgba;
  int32_t start;
};

void Edit(Body& body, uint32_t width, uint32_t height, std::vector<uint8_t>* rgba) {
  const uint8_t op = body.Next();
  const uint32_t x = body.Next() % width, y = body.Next() % height;
  const uint32_t w = 1 + body.Next() % (width - x), h = 1 + body.Next() % (height - y);
  uint8_t colour[4];
  for (uint8_t& c : colour) c = body.Next();
  uint32_t noise = static_cast<uint32_t>(colour[0]) << 24 | colour[1] << 16 | colour[2] << 8 |
                   colour[3] | 1;
  for (uint32_t yy = y; yy < y + h; ++yy) {
    for (uint32_t xx = x; xx < x + w; ++xx) {
      uint8_t* p = &(*rgba)[(size_t{yy} * width + xx) * 4];
      switch (op % 6) {
        case 0: std::memcpy(p, colour, 4); p[3] = 255; break;     // opaque
        case 1: std::memset(p, 0, 4); break;                      // cleared
        case 2: std::memcpy(p, colour, 4); p[3] = 0; break;       // coloured transparency
        case 3: std::memcpy(p, colour, 4); break;                 // any alpha
        default:                                                  // noise, opaque or not
          noise ^= noise << 13;
          noise ^= noise >> 17;
          noise ^= noise << 5;
          std::memcpy(p, &noise, 4);
          if (op % 6 == 4) p[3] = 255;
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in{data, size};
  const int effort = in.TakeOption() % 10;
  const uint32_t width = 1 + in.TakeOption() % 32;
  const uint32_t height = 1 + in.TakeOption() % 32;
  const int count = 1 + in.TakeOption() % 8;
  Body body{in.data, in.size};

  std::vector<Canvas> canvases;
  std::vector<uint8_t> rgba(size_t{width} * height * 4, 0);
  int32_t t = -1000;
  for (int i = 0; i < count; ++i) {
    const int edits = body.Next() % 4;
    for (int e = 0; e < edits; ++e) Edit(body, width, height, &rgba);
    canvases.push_back({rgba, t});
    const uint8_t step = body.Next();
    t += step == 255 ? 0x1000000 : step;
  }

  AnimWriterSettings settings = {};
  settings.Effort = effort;
  AnimWriter* writer = WebPAnimWriterNew(width, height, &settings);
  FUZZ_CHECK(writer != nullptr);
  for (const Canvas& c : canvases) {
    FUZZ_CHECK(WebPAnimWriterAdd(writer, c.rgba.data(), size_t{width} * 4, c.start));
  }
  ByteSpan file = {};
  FUZZ_CHECK(WebPAnimWriterAssemble(writer, t, &file));

  // What must come back: repeats merged, end times from the first start; a
  // single canvas is a still image, which lasts 0.
  std::vector<Canvas> want;  // start holds the end time here
  for (const Canvas& c : canvases) {
    if (!want.empty() && want.back().rgba == c.rgba) continue;
    if (!want.empty()) want.back().start = c.start - canvases[0].start;
    want.push_back({c.rgba, 0});
  }
  if (want.size() > 1) want.back().start = t - canvases[0].start;

  AnimCompositor* anim = WebPAnimDecoderNewInternal(&file, nullptr, ContainerApiLevel);
  FUZZ_CHECK(anim != nullptr);
  std::vector<int32_t> ends;  // per distinct canvas shown, when it stops
  while (WebPAnimDecoderHasMoreFrames(anim)) {
    uint8_t* canvas = nullptr;
    int32_t end = 0;
    FUZZ_CHECK(WebPAnimDecoderGetNext(anim, &canvas, &end));
    const size_t bytes = rgba.size();
    // Frames longer than the duration field continue in repeats.
    if (!ends.empty() && std::memcmp(canvas, want[ends.size() - 1].rgba.data(), bytes) == 0) {
      ends.back() = end;
      continue;
    }
    FUZZ_CHECK(ends.size() < want.size());
    FUZZ_CHECK(std::memcmp(canvas, want[ends.size()].rgba.data(), bytes) == 0);
    ends.push_back(end);
  }
  FUZZ_CHECK(ends.size() == want.size());
  for (size_t i = 0; i < ends.size(); ++i) FUZZ_CHECK(ends[i] == want[i].start);
  WebPAnimDecoderDelete(anim);
  WebPAnimWriterDelete(writer);
  return 0;
}
