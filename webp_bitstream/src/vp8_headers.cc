// VP8 key frame: the frame header of the first partition and the layout of
// the token partitions. The uncompressed header before them is read once,
// by ReadVp8Header (decoder_internal.h), and handed in.
#include <cstring>

#include "vp8_decoder.h"
#include "vp8_tables.h"

namespace dovrin {
namespace vp8 {
namespace {


int Clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

void ComputeQuant(Decoder* dec, int y_ac_qi, const int deltas[5]) {
  const FrameHeader& h = dec->hdr;
  const int segments = h.segmentation ? kNumSegments : 1;
  for (int s = 0; s < segments; ++s) {
    int q = y_ac_qi;
    if (h.segmentation) {
      // A delta-mode base index is deliberately not clamped before the
      // per-factor deltas are added; only each factor's index is.
      q = h.absolute_segments ? h.seg_quant[s] : q + h.seg_quant[s];
    }
    auto qi = [q](int d) { return Clamp(q + d, 0, 127); };
    QuantFactors& f = dec->quant[s];
    f.y1[0] = kDcQLookup[qi(deltas[0])];
    f.y1[1] = kAcQLookup[qi(0)];
    f.y2[0] = kDcQLookup[qi(deltas[1])] * 2;
    f.y2[1] = kAcQLookup[qi(deltas[2])] * 155 / 100;
    if (f.y2[1] < 8) f.y2[1] = 8;
    f.uv[0] = kDcQLookup[qi(deltas[3])];
    if (f.uv[0] > 132) f.uv[0] = 132;
    f.uv[1] = kAcQLookup[qi(deltas[4])];
  }
  for (int s = segments; s < kNumSegments; ++s) dec->quant[s] = dec->quant[0];
}

void ComputeFilterParams(Decoder* dec) {
  const FrameHeader& h = dec->hdr;
  for (int s = 0; s < kNumSegments; ++s) {
    for (int bpred = 0; bpred < 2; ++bpred) {
      FilterParams& p = dec->filter_params[s * 2 + bpred];
      p = FilterParams{};
      if (h.filter_level == 0) continue;  // off for the whole frame
      int level = h.filter_level;
      if (h.segmentation) {
        level = h.absolute_segments ? h.seg_filter[s] : level + h.seg_filter[s];
        level = Clamp(level, 0, 63);
      }
      if (h.filter_adjust) {
        level += h.ref_delta0;  // every key-frame macroblock is intra
        if (bpred) level += h.mode_delta0;
      }
      level = Clamp(level, 0, 63);
      if (level == 0) continue;
      int interior = level;
      if (h.sharpness > 0) {
        interior >>= (h.sharpness > 4) ? 2 : 1;
        if (interior > 9 - h.sharpness) interior = 9 - h.sharpness;
      }
      if (interior < 1) interior = 1;
      p.level = static_cast<uint8_t>(level);
      p.interior = static_cast<uint8_t>(interior);
      p.hev = level >= 40 ? 2 : (level >= 15 ? 1 : 0);
      p.mb_limit = static_cast<uint8_t>((level + 2) * 2 + interior);
      p.sub_limit = static_cast<uint8_t>(level * 2 + interior);
    }
  }
}

}  // namespace

Status ParseFrameHeader(Bytes data, Decoder* dec) {
  const ImageHeader& info = dec->info;
  const size_t first_end = kVp8HeaderSize + info.first_partition_size;
  if (first_end > data.size()) return BitstreamTruncated;
  BoolDecoder& br = dec->first;
  br.Init(data.data() + kVp8HeaderSize, info.first_partition_size);
  FrameHeader& h = dec->hdr;
  h = FrameHeader{};

  br.Literal(1);  // colour space: only one is defined
  br.Literal(1);  // clamping type: reconstruction always clamps
  h.segmentation = br.Bit(128);
  if (h.segmentation) {
    h.update_map = br.Bit(128);
    const bool update_data = br.Bit(128);
    if (update_data) {
      h.absolute_segments = br.Literal(1);
      for (int s = 0; s < kNumSegments; ++s) h.seg_quant[s] = br.OptionalSigned(7);
      for (int s = 0; s < kNumSegments; ++s) h.seg_filter[s] = br.OptionalSigned(6);
    }
    if (h.update_map) {
      for (int i = 0; i < 3; ++i) {
        h.segment_probs[i] = br.Bit(128) ? br.Literal(8) : 255;
      }
    }
  }
  h.simple_filter = br.Literal(1);
  h.filter_level = br.Literal(6);
  h.sharpness = br.Literal(3);
  h.filter_adjust = br.Bit(128);
  if (h.filter_adjust && br.Bit(128)) {
    int ref[4], mode[4];
    for (int i = 0; i < 4; ++i) ref[i] = br.OptionalSigned(6);
    for (int i = 0; i < 4; ++i) mode[i] = br.OptionalSigned(6);
    // Only the intra reference delta and the B_PRED mode delta apply to a
    // key frame; the rest concern inter frames.
    h.ref_delta0 = ref[0];
    h.mode_delta0 = mode[0];
  }
  h.num_partitions = 1 << br.Literal(2);

  const int y_ac_qi = br.Literal(7);
  int deltas[5];
  for (int i = 0; i < 5; ++i) deltas[i] = br.OptionalSigned(4);
  ComputeQuant(dec, y_ac_qi, deltas);
  ComputeFilterParams(dec);

  br.Literal(1);  // refresh_entropy_probs: only matters to inter frames
  std::memcpy(dec->coeff_probs, kCoeffDefaultProbs, sizeof(dec->coeff_probs));
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 8; ++j)
      for (int k = 0; k < 3; ++k)
        for (int l = 0; l < 11; ++l)
          if (br.Bit(kCoeffUpdateProbs[i][j][k][l])) {
            dec->coeff_probs[i][j][k][l] = static_cast<uint8_t>(br.Literal(8));
          }
  for (int t = 0; t < 4; ++t) {
    for (int i = 0; i < 16; ++i) dec->band_probs[t][i] = dec->coeff_probs[t][kCoeffBands[i]][0];
    dec->band_probs[t][16] = dec->coeff_probs[t][0][0];
  }
  h.use_skip = br.Literal(1);
  h.skip_prob = h.use_skip ? static_cast<int>(br.Literal(8)) : 0;

  // Token partitions: a table of 3-byte sizes, then the partitions; the
  // last one runs to the end of the frame.
  const int n = h.num_partitions;
  const size_t table = static_cast<size_t>(3 * (n - 1));
  if (data.size() - first_end < table) return BitstreamTruncated;
  const uint8_t* sizes = data.data() + first_end;
  size_t pos = first_end + table;
  for (int p = 0; p < n; ++p) {
    size_t part_size = data.size() - pos;
    if (p < n - 1) {
      const size_t want = LoadLe24(sizes + 3 * p);
      if (want > part_size) return BitstreamTruncated;
      part_size = want;
    }
    dec->parts[p].Init(data.data() + pos, part_size);
    pos += part_size;
  }
  return BitstreamOk;
}

}  // namespace vp8
}  // namespace dovrin
