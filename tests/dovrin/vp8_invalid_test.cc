// The lossy decoder on broken frames: every damage gives a status other
// than BitstreamOk, reads nothing outside the given bytes (the sanitizer
// build checks that) and never crashes.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "bitstream_decoder.h"
#include "vp8_test_util.h"

namespace {

using vp8_test::ByteVec;

ByteVec SampleFrame(const std::string& name) {
  return vp8_test::FindChunks(vp8_test::ReadFile(vp8_test::DataPath("webp/" + name))).vp8;
}

dovrin::Status DecodeStatus(const ByteVec& frame, PixelLayout layout = RedFirstStraight) {
  // A copy of exactly the frame's size, so that any read past it is caught.
  const ByteVec copy = frame;
  return vp8_test::Decode(copy, {}, layout).status;
}

uint32_t FirstPartitionSize(const ByteVec& f) { return (f[0] | (f[1] << 8) | (f[2] << 16)) >> 5; }

struct Damage {
  const char* what;
  std::function<void(ByteVec*)> apply;
};

TEST(Vp8Invalid, DamagedHeaders) {
  const ByteVec good = SampleFrame("lossy__size_37x29.webp");
  ASSERT_GT(good.size(), 100u);
  ASSERT_EQ(DecodeStatus(good), BitstreamOk);
  const Damage kDamages[] = {
      {"empty", [](ByteVec* f) { f->clear(); }},
      {"tag only", [](ByteVec* f) { f->resize(3); }},
      {"nine bytes", [](ByteVec* f) { f->resize(9); }},
      {"inter frame", [](ByteVec* f) { (*f)[0] |= 1; }},
      {"version 4", [](ByteVec* f) { (*f)[0] = static_cast<uint8_t>(((*f)[0] & ~0x0e) | (4 << 1)); }},
      {"version 7", [](ByteVec* f) { (*f)[0] |= 0x0e; }},
      {"hidden frame", [](ByteVec* f) { (*f)[0] &= ~0x10; }},
      {"start code 0", [](ByteVec* f) { (*f)[3] = 0x9c; }},
      {"start code 2", [](ByteVec* f) { (*f)[5] = 0x2b; }},
      {"zero width", [](ByteVec* f) { (*f)[6] = 0; (*f)[7] &= 0xc0; }},
      {"zero height", [](ByteVec* f) { (*f)[8] = 0; (*f)[9] &= 0xc0; }},
      {"first partition past the end",
       [](ByteVec* f) {
         const uint32_t tag = (f->size() - 9) << 5 | ((*f)[0] & 0x1f);
         (*f)[0] = tag & 0xff; (*f)[1] = (tag >> 8) & 0xff; (*f)[2] = (tag >> 16) & 0xff;
       }},
      {"frame ends inside the first partition",
       [](ByteVec* f) { f->resize(10 + FirstPartitionSize(*f) - 1); }},
      {"no token partition bytes", [](ByteVec* f) { f->resize(10 + FirstPartitionSize(*f)); }},
      {"token partition cut short", [](ByteVec* f) { f->resize(f->size() - 20); }},
  };
  for (const Damage& d : kDamages) {
    SCOPED_TRACE(d.what);
    ByteVec f = good;
    d.apply(&f);
    EXPECT_NE(DecodeStatus(f), BitstreamOk);
    EXPECT_NE(DecodeStatus(f, YuvPlanes), BitstreamOk);
  }
}

// Eight token partitions: the 3-byte size table after the first partition.
TEST(Vp8Invalid, PartitionTable) {
  const ByteVec good = SampleFrame("lossy__parts8_640x480.webp");
  ASSERT_EQ(DecodeStatus(good), BitstreamOk);
  const size_t table = 10 + FirstPartitionSize(good);
  const Damage kDamages[] = {
      {"table cut", [table](ByteVec* f) { f->resize(table + 5); }},
      {"first size past the end",
       [table](ByteVec* f) { (*f)[table] = 0xff; (*f)[table + 1] = 0xff; (*f)[table + 2] = 0x7f; }},
      {"sizes add up past the end",
       [table](ByteVec* f) {
         for (int p = 0; p < 7; ++p) {
           (*f)[table + 3 * p] = 0;
           (*f)[table + 3 * p + 1] = static_cast<uint8_t>(f->size() / 7 / 256 + 1);
           (*f)[table + 3 * p + 2] = 0;
         }
       }},
      {"last partition empty",
       [table](ByteVec* f) {
         size_t total = 0;
         for (int p = 0; p < 7; ++p) {
           total += (*f)[table + 3 * p] | ((*f)[table + 3 * p + 1] << 8) | ((*f)[table + 3 * p + 2] << 16);
         }
         f->resize(table + 21 + total);
       }},
  };
  for (const Damage& d : kDamages) {
    SCOPED_TRACE(d.what);
    ByteVec f = good;
    d.apply(&f);
    EXPECT_NE(DecodeStatus(f), BitstreamOk);
  }
}

// Every prefix of every lossy sample: no crash and no read past the prefix.
// A prefix may only be accepted when the bytes it lacks are trailing zeros,
// which the format lets an encoder drop; it then decodes to the same planes.
TEST(Vp8Invalid, Prefixes) {
  for (const std::string& name : vp8_test::ListFiles("webp", {"lossy__", "extended__"}, ".webp")) {
    const ByteVec frame = SampleFrame(name);
    if (frame.empty()) continue;
    SCOPED_TRACE(name);
    const auto full = vp8_test::Decode(frame, {}, YuvPlanes);
    ASSERT_EQ(full.status, BitstreamOk);
    // All short prefixes, all that lack only a few bytes (each of those
    // decodes nearly the whole frame, so fewer for large frames), and 120
    // between.
    const size_t tail = frame.size() > 4000 ? 6 : 24;
    std::vector<size_t> lengths;
    for (size_t n = 0; n < frame.size(); ++n) {
      if (n < 48 || n + tail >= frame.size() || n % (frame.size() / 120 + 1) == 0) {
        lengths.push_back(n);
      }
    }
    for (size_t n : lengths) {
      const ByteVec prefix(frame.begin(), frame.begin() + static_cast<ptrdiff_t>(n));
      const auto d = vp8_test::Decode(prefix, {}, YuvPlanes);
      if (d.status != BitstreamOk) continue;
      SCOPED_TRACE(n);
      EXPECT_TRUE(std::all_of(frame.begin() + static_cast<ptrdiff_t>(n), frame.end(),
                              [](uint8_t b) { return b == 0; }));
      EXPECT_TRUE(d.pixels == full.pixels);
    }
  }
}

// The damaged sample files through the public entry point, in every
// layout and with the helper thread: any status, but no crash, no read
// outside the input and no leak (the sanitizer build checks those).
TEST(Vp8Invalid, DamagedFiles) {
  const std::vector<std::string> names = vp8_test::ListFiles("webp-damaged", {""}, ".webp");
  ASSERT_FALSE(names.empty());
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const ByteVec file = vp8_test::ReadFile(vp8_test::DataPath("webp-damaged/" + name));
    BitstreamInfo info;
    if (WebPGetFeaturesInternal(file.data(), file.size(), &info, BitstreamApiLevel) !=
            BitstreamOk ||
        info.ImageWidth > 2048 || info.ImageHeight > 2048) {
      continue;
    }
    const size_t w = static_cast<size_t>(info.ImageWidth), h = static_cast<size_t>(info.ImageHeight);
    ByteVec pixels(w * h * 4);
    for (int layout : {RedFirstStraight, BlueFirstPremultiplied, YuvPlanes}) {
      DecodeJob job;
      WebPInitDecoderConfigInternal(&job, BitstreamApiLevel);
      job.OutputMode = layout;
      job.ThreadedDecode = layout == BlueFirstPremultiplied;
      job.PixelTarget = pixels.data();
      job.RowStride = static_cast<int32_t>(w * 4);
      job.TargetSize = pixels.size();
      WebPDecode(file.data(), file.size(), &job);
    }
  }
}

}  // namespace
