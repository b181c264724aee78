// Lossless decoding: hand-built vectors, invalid streams, every lossless
// sample against its expected pixels, truncation, layouts and targets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "bitstream_decoder.h"
#include "decoder_internal.h"
#include "sha256.h"
#include "simd_levels.h"
#include "vp8l_test_util.h"

namespace dovrin {
namespace {

using vp8l_test::ByteVec;
using vp8l_test::DecodeThroughApi;
using vp8l_test::FromHex;

// Decodes a bare stream into ARGB words; empty on failure.
Status DecodeWords(const ByteVec& stream, std::vector<uint32_t>* pixels, ImageHeader* header) {
  // The header is read first so that the word buffer can be sized from it; on a header failure the
  // status comes back before `pixels` is touched.
  Status s = ReadVp8lHeader(stream, header);
  if (s != BitstreamOk) return s;
  // One zeroed word per pixel. The target is tight: the stride is width*4 bytes and the size is
  // the whole buffer in bytes, e.g. 64 bytes and a stride of 16 for a 4x4 image.
  pixels->assign(static_cast<size_t>(header->width) * header->height, 0);
  OutputTarget out{ArgbWords, reinterpret_cast<uint8_t*>(pixels->data()),
                   int64_t{header->width} * 4, pixels->size() * 4, false};
  return DecodeVp8l(stream, *header, out);
}

// The buffer is resized to exactly width*height*4 bytes, red first with straight alpha, decoded
// without the helper thread. A 57x33 frame gets 7524 bytes with a stride of 228.
Status DecodeRgba(Bytes stream, int width, int height, ByteVec* rgba) {
  rgba->assign(static_cast<size_t>(width) * height * 4, 0);
  OutputTarget out{RedFirstStraight, rgba->data(), int64_t{width} * 4, rgba->size(), false};
  return vp8l_test::DecodeStream(stream, out);
}

// A stream given as hex, with its expected size and pixels. `argb` holds one hex word per pixel,
// separated by spaces.
struct Vector {
  const char* name;
  const char* stream;
  int width, height;
  const char* argb;  // row by row
};

// Hand-built streams, each aimed at one part of the format (see the names).
const Vector kVectors[] = {
    {"simple_codes_1x1", "2F00000000788459679AD9FF08", 1, 1, "FF336699"},
    {"normal_codes_backrefs_4x4",
     "2F03C00010100A202A21E56FD389E1104087013BE03F4090C800E89A1F", 4, 4,
     "FF102030 80405060 FF102030 80405060 FF102030 80405060 FF102030 80405060 "
     "FF102030 80405060 FF102030 80405060 FF102030 80405060 FF102030 80405060"},
    {"subtract_green_repeat_token_2x2",
     "2F014000108542000110B5C6DF4F2082EC0F75238D2020214CF7CC3329000080"
     "54FAFFFFFFFFFFFFFFFFFFFF05F36F01C4FE2B20",
     2, 2, "FF304040 00014100 7F424240 010143C3"},
    {"palette_3_colours_bundled_5x2",
     "2F0440001017201048DE1F3A8DF9170824EF0F9D4020597DF222706F0844901E637FB4A122FA1F93", 5, 2,
     "FF0000FF FF00FF00 80FF0000 00000000 FF00FF00 80FF0000 80FF0000 FF00FF00 FF0000FF "
     "80FF0000"},
    {"predictor_select_half_topright_9x3",
     "2F0880001001216D22901FFDAB47F43F1C140000402AFDFFFFFFFFFFFFFFFFFF"
     "FF140000402AFDFFFFFFFFFFFFFFFFFFFF140000402AFDFFFFFFFFFFFFFFFFFF"
     "FF140000402AFDFFFFFFFFFFFFFFFFFFFF02FAC2D2760E118E8327EF76253D01"
     "921640FEDADB9BC7F889B1FEA6ACFD50F47EDF6120FD4AC15B118F9259055D40"
     "D093BB582A2C7EB863D71A6D6329F74D2D4AE62A17E2E1AB7BFACCB1C7E01ED4"
     "9C6F140284F15222A45F6A444D00D9146178834CFC4C42552797A9D2A215",
     9, 3,
     "6CE80B69 A4F9D977 78971564 A527AC6D 2076AC58 12B227BB B86158A7 A7420FEC 3EB2EEAC "
     "BD38F5E4 11611317 8AA12A58 2BCAE7B7 DD9F664C 74D77E70 62872AC9 724F4C90 8832E59F "
     "1DA9DBA0 4F66027E BBA9EF5C EA12D03B 3FE3BF5F DA61CD84 99695208 339CA96A D2520D08"},
    {"select_tie_goes_to_top_2x2", "2F01400010812E44F43F301003311013114F01", 2, 2,
     "10101010 10101020 10102010 10101020"},
    {"cross_colour_negative_multipliers_3x2",
     "2F02400000838E17AA9CFD0F2800008054FAFFFFFFFFFFFFFFFFFFFF29000080"
     "54FAFFFFFFFFFFFFFFFFFFFF2900008054FAFFFFFFFFFFFFFFFFFFFFF53F0200"
     "00FCFDFD1F26400101FF0B120478980F01",
     3, 2, "FF90805C FFF27FE8 FFFAF004 FFFD01F6 FFBCA0ED FF773CD3"},
    {"cache_updated_by_copies_4x2",
     "2F034000100E820C1A8590F2A74AE4FB80880513851077E64F70C0FF1258BF47F602", 4, 2,
     "FF204060 FF204068 FF204060 FF204060 80001010 80001010 FF204060 80001010"},
    {"meta_codes_unused_group_8x2",
     "2F0740001084118888102088FF267D1EAA5AE6FE47EF7AD7BBDE4505B203050A18", 8, 2,
     "FFAABBCC FFAABBCC FFAABBCC FFAABBCC 40010203 40010203 40010203 40010203 "
     "FFAABBCC FFAABBCC FFAABBCC FFAABBCC 40010203 40010203 40010203 40010203"},
    {"predictor_on_packed_width_6x2", "2F054000000F30FFF33FFFF31F78818CE87FE00D31111102", 6, 2,
     "FFFFFFFF FF000000 FFFFFFFF FFFFFFFF FF000000 FF000000 "
     "FF000000 FFFFFFFF FFFFFFFF FFFFFFFF FFFFFFFF FFFFFFFF"},
};

// Each expected word is parsed with base 16, and the whole pixel vector is compared at once, so a
// mismatch shows every differing pixel.
TEST(Vp8lDecoder, HandBuiltVectors) {
  for (const Vector& v : kVectors) {
    SCOPED_TRACE(v.name);
    std::vector<uint32_t> expected;
    std::istringstream words(v.argb);
    std::string word;
    while (words >> word) expected.push_back(static_cast<uint32_t>(std::stoul(word, nullptr, 16)));
    std::vector<uint32_t> pixels;
    ImageHeader header;
    // An ASSERT here leaves the whole test, so the vectors after a failing one are not checked.
    ASSERT_EQ(DecodeWords(FromHex(v.stream), &pixels, &header), BitstreamOk);
    EXPECT_EQ(header.width, v.width);
    EXPECT_EQ(header.height, v.height);
    EXPECT_EQ(pixels, expected);
  }
}

// Several streams are the simple_codes_1x1 stream with one byte changed, and distance_before_start
// is the normal_codes_backrefs_4x4 stream with one byte changed, so each failure can be traced to
// that byte.
TEST(Vp8lDecoder, RejectsInvalidStreams) {
  const struct {
    const char* name;
    const char* stream;
  } kInvalid[] = {
      {"bad_signature", "2E00000000788459679AD9FF08"},
      {"version_1", "2F00000020788459679AD9FF08"},
      {"cache_bits_12", "2F00000000320000000000000000"},
      {"cache_bits_0", "2F00000000020000000000000000"},
      {"subtract_green_twice", "2F000000002D0000000000000000"},
      {"distance_before_start",
       "2F03C00010100A202A21E56FD389E1104087013BE03F4090C800E8CA1F"},
      {"header_only", "2F00000000"},
      {"short_header", "2F000000"},
      // A normal code whose code-length code has no used symbol.
      {"empty_code", "2F000000000000000000000000000000"},
  };
  for (const auto& c : kInvalid) {
    SCOPED_TRACE(c.name);
    std::vector<uint32_t> pixels;
    ImageHeader header;
    // Any non-OK status passes, whether it comes from the header read or from the decode itself.
    EXPECT_NE(DecodeWords(FromHex(c.stream), &pixels, &header), BitstreamOk);
  }
}

// A lossless sample: its VP8L payload and expected picture.
struct Sample {
  std::string name;
  ByteVec file;
  // For a bare .bin stream `offset` stays 0 and `size` covers the whole file.
  size_t offset = 0, size = 0;  // of the VP8L payload within `file`
  int width = 0, height = 0;
  std::string rgba_sha256;
  // The view points into this Sample's own `file`, so it stays valid only while that vector is
  // neither changed nor destroyed.
  Bytes stream() const { return Bytes(file.data() + offset, size); }
};

// Every .webp sample plus one bare stream is listed, and each one's .expect text decides whether
// it is kept. Entries whose kind is not lossless, and .webp files without a VP8L chunk, are
// dropped.
std::vector<Sample> LosslessSamples() {
  std::vector<Sample> samples;
  std::vector<std::string> names = vp8l_test::SampleNames("", ".webp");
  names.push_back("extended__bare_vp8l_19x7.bin");
  for (const std::string& name : names) {
    // The lambda runs at once, so the text can be const while the raw bytes stay local.
    const std::string expect_text = [&] {
      const ByteVec e = vp8l_test::ReadFile(vp8l_test::DataPath(name + ".expect"));
      return std::string(e.begin(), e.end());
    }();
    if (vp8l_test::ExpectValue(expect_text, "kind") != "lossless") continue;
    Sample s;
    s.name = name;
    s.file = vp8l_test::ReadFile(vp8l_test::DataPath(name));
    // A ".bin" name marks a bare VP8L stream with no RIFF container around it.
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".bin") == 0) {
      s.size = s.file.size();
    } else {
      const vp8l_test::Chunk c = vp8l_test::FindChunk(s.file, "VP8L");
      if (!c.found) continue;
      s.offset = c.offset;
      s.size = c.size;
    }
    // The "size" value is read as two whitespace-separated integers, width first and then height.
    std::istringstream size(vp8l_test::ExpectValue(expect_text, "size"));
    size >> s.width >> s.height;
    s.rgba_sha256 = vp8l_test::ExpectValue(expect_text, "rgba-sha256");
    samples.push_back(std::move(s));
  }
  return samples;
}

// Index of the first differing pixel, for a readable failure.
std::string FirstDifference(const Sample& s, const ByteVec& rgba) {
  // Only the last extension is stripped, and the raw reference is expected under the same base
  // name with ".rgba".
  const std::string base = s.name.substr(0, s.name.rfind('.'));
  const ByteVec ref = vp8l_test::ReadFile(vp8l_test::DataPath(base + ".rgba"));
  if (ref.size() != rgba.size()) return "no raw reference";
  for (size_t i = 0; i < ref.size(); i += 4) {
    if (memcmp(&ref[i], &rgba[i], 4) != 0) {
      const size_t px = i / 4;
      // Pixel index 100 in a 57-wide image reports x=43 y=1.
      return "first difference at x=" + std::to_string(px % s.width) +
             " y=" + std::to_string(px / s.width);
    }
  }
  return "identical";
}

TEST(Vp8lDecoder, EverySampleDecodesToItsExpectedPixels) {
  const std::vector<Sample> samples = LosslessSamples();
  // At least 30 samples are required, so a missing or emptied data folder fails the test instead
  // of passing with nothing checked.
  ASSERT_GE(samples.size(), 30u);
  for (const Sample& s : samples) {
    SCOPED_TRACE(s.name);
    ImageHeader header;
    // The header is checked against the .expect size before decoding, so a wrong size is reported
    // as such and not as a digest mismatch.
    ASSERT_EQ(ReadVp8lHeader(s.stream(), &header), BitstreamOk);
    ASSERT_EQ(header.width, s.width);
    ASSERT_EQ(header.height, s.height);
    for (SimdLevel level : simd_test::Levels()) {
      SCOPED_TRACE(SimdLevelName(level));
      // Every SIMD level in turn must yield the same digest, so all kernels are checked against
      // one reference.
      simd_test::ScopedSimdLevel use(level);
      ByteVec rgba;
      ASSERT_EQ(DecodeRgba(s.stream(), s.width, s.height, &rgba), BitstreamOk);
      const std::string digest = testing_sha256::Sha256Hex(rgba.data(), rgba.size());
      // The message operand is evaluated only when the expectation fails, so the .rgba reference
      // is read only for a failing sample.
      EXPECT_EQ(digest, s.rgba_sha256) << FirstDifference(s, rgba);
    }
  }
}

// Truncation anywhere must fail, or, when only unneeded trailing bits were
// cut, give exactly the full picture; nothing is read past the cut (the
// decoder sees only a copy of the prefix, so the sanitizer build catches an
// overread). Samples above 8 KiB are cut at evenly spread points (400, fewer
// for the largest) and at every point of their last 64 bytes, to keep the
// test quick, also under the sanitizers.
TEST(Vp8lDecoder, EveryPrefixFailsCleanly) {
  constexpr size_t kAllPrefixesUpTo = 8 * 1024;
  constexpr size_t kSpreadCuts = 400;
  constexpr size_t kBytesPerSample = 16 << 20;  // decoded in total, about
  for (const Sample& s : LosslessSamples()) {
    SCOPED_TRACE(s.name);
    ByteVec full;
    ASSERT_EQ(DecodeRgba(s.stream(), s.width, s.height, &full), BitstreamOk);
    std::vector<size_t> cuts;
    // Evenly spread cuts average half the sample's length, so cuts*size/2 stays near
    // kBytesPerSample. A 100000-byte sample gets 33554432/100000 = 335 cuts with a step of 298.
    const size_t cuts_wanted = std::min(kSpreadCuts, 2 * kBytesPerSample / s.size);
    // Samples up to 8 KiB are cut at every byte. Their last-64 loop below then only repeats cuts
    // already taken.
    const size_t step = s.size <= kAllPrefixesUpTo ? 1 : s.size / cuts_wanted;
    for (size_t cut = 0; cut < s.size; cut += step) cuts.push_back(cut);
    // The final 64 bytes are always cut at every point, because trailing data decides whether a
    // short prefix can still succeed.
    for (size_t cut = s.size > 64 ? s.size - 64 : 0; cut < s.size; ++cut) cuts.push_back(cut);
    ByteVec rgba;
    for (const size_t cut : cuts) {
      // The prefix is copied into its own heap block, so any read past the cut leaves that block.
      const ByteVec prefix(s.file.begin() + s.offset, s.file.begin() + s.offset + cut);
      const Status status = DecodeRgba(prefix, s.width, s.height, &rgba);
      // A failing status is accepted as is. A success is accepted only when the picture equals the
      // full decode.
      if (status == BitstreamOk) {
        ASSERT_EQ(rgba, full) << "cut at " << cut;
      }
    }
  }
}

// Layouts 3, 7, 8 and the ARGB words follow from layout 1 by fixed rules;
// rows go exactly to their stride and nothing else is written.
TEST(Vp8lDecoder, LayoutsAndStride) {
  // This sample has alpha values strictly between 0 and 255, which the premultiplied layouts need
  // in order to differ from straight alpha.
  const ByteVec file = vp8l_test::ReadFile(vp8l_test::DataPath("lossless__palette_16_alpha_57x33.webp"));
  const vp8l_test::Chunk c = vp8l_test::FindChunk(file, "VP8L");
  ASSERT_TRUE(c.found);
  const Bytes stream(file.data() + c.offset, c.size);
  // Each row is 228 pixel bytes followed by 12 padding bytes, giving a stride of 240.
  constexpr int kW = 57, kH = 33, kPad = 12, kStride = kW * 4 + kPad;
  ByteVec rgba;
  ASSERT_EQ(DecodeRgba(stream, kW, kH, &rgba), BitstreamOk);
  bool has_partial_alpha = false;
  for (size_t i = 3; i < rgba.size(); i += 4) has_partial_alpha |= rgba[i] != 0 && rgba[i] != 255;
  ASSERT_TRUE(has_partial_alpha) << "the sample should exercise premultiplication";

  for (const PixelLayout layout :
       {RedFirstStraight, BlueFirstStraight, RedFirstPremultiplied, BlueFirstPremultiplied,
        ArgbWords}) {
    SCOPED_TRACE(layout);
    // The last row has no padding after it: the target ends with the frame.
    ByteVec target(static_cast<size_t>(kStride) * (kH - 1) + kW * 4, 0xA5);
    const OutputTarget out{layout, target.data(), kStride, target.size(), false};
    ASSERT_EQ(vp8l_test::DecodeStream(stream, out), BitstreamOk);
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x) {
        const uint8_t* ref = &rgba[(static_cast<size_t>(y) * kW + x) * 4];
        const uint32_t r = ref[0], g = ref[1], b = ref[2], a = ref[3];
        const uint8_t* got = &target[static_cast<size_t>(y) * kStride + x * 4];
        uint8_t want[4];
        switch (layout) {
          case RedFirstStraight: memcpy(want, ref, 4); break;
          case BlueFirstStraight: want[0] = b, want[1] = g, want[2] = r, want[3] = a; break;
          case RedFirstPremultiplied:
          case BlueFirstPremultiplied: {
            // Premultiplication rounds to nearest: r=200 and a=128 give (25600+127)/255 = 100.
            const uint8_t pr = (r * a + 127) / 255, pg = (g * a + 127) / 255,
                          pb = (b * a + 127) / 255;
            const bool red_first = layout == RedFirstPremultiplied;
            want[0] = red_first ? pr : pb, want[1] = pg, want[2] = red_first ? pb : pr;
            want[3] = a;
            break;
          }
          // ArgbWords is one native-endian word per pixel, with alpha in the top byte, so the
          // reference word is copied by memcpy.
          default: {
            const uint32_t word = a << 24 | r << 16 | g << 8 | b;
            memcpy(want, &word, 4);
          }
        }
        ASSERT_EQ(memcmp(got, want, 4), 0) << "x=" << x << " y=" << y;
      }
      // Only rows before the last have padding, and those bytes must keep their fill value 0xA5.
      if (y + 1 < kH) {
        for (int i = 0; i < kPad; ++i) {
          ASSERT_EQ(target[static_cast<size_t>(y) * kStride + kW * 4 + i], 0xA5) << "padding";
        }
      }
    }
  }
}

TEST(Vp8lDecoder, RefusesTargetsThatCannotHoldTheFrame) {
  // The 4x4 vector needs 4 rows of 16 bytes, so the 64-byte target is exactly enough at stride 16.
  const ByteVec stream = FromHex(kVectors[1].stream);  // 4x4
  ByteVec target(64, 0xA5);
  const struct {
    const char* name;
    int64_t stride;
    uint64_t size;
    Status status;
  } kCases[] = {{"one byte short", 16, 63, BitstreamTargetTooSmall},
                {"stride below a row", 15, 64, BitstreamTargetTooSmall},
                // Refused as the exported entry point refuses such a job.
                {"negative stride", -16, 64, BitstreamBadArgument}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const OutputTarget out{RedFirstStraight, target.data(), c.stride, c.size, false};
    EXPECT_EQ(vp8l_test::DecodeStream(stream, out), c.status);
    // A refused target must keep all 64 fill bytes, which shows the size checks happen before any
    // pixel is written.
    EXPECT_EQ(target, ByteVec(64, 0xA5)) << "nothing may be written";
  }
  const OutputTarget yuv{YuvPlanes, target.data(), 16, 64, false};
  // YUV planes are not a lossless output, and any failing status is accepted here.
  EXPECT_NE(vp8l_test::DecodeStream(stream, yuv), BitstreamOk);
}

// The exported entry point, given a VP8L chunk with its header, reaches the
// same pixels.
TEST(Vp8lDecoder, ThroughWebPDecode) {
  for (const Sample& s : LosslessSamples()) {
    // Bare streams start at offset 0, so they have no 8-byte chunk header before them.
    if (s.offset < 8) continue;  // bare streams are covered above
    SCOPED_TRACE(s.name);
    // The chunk is its 8-byte header, the payload and a pad byte when the size is odd, e.g.
    // 8+101+1 = 110 bytes. The min below keeps an unpadded last chunk within the file.
    const size_t chunk_bytes = 8 + s.size + (s.size & 1);
    ByteVec rgba;
    ASSERT_EQ(DecodeThroughApi(s.file.data() + s.offset - 8,
                               std::min(chunk_bytes, s.file.size() - (s.offset - 8)), s.width,
                               s.height, RedFirstStraight, &rgba),
              BitstreamOk);
    EXPECT_EQ(testing_sha256::Sha256Hex(rgba.data(), rgba.size()), s.rgba_sha256);
  }
}

}  // namespace
}  // namespace dovrin
