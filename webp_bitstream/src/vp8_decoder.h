// Internal state of the lossy (VP8 key frame) decoder, shared by its stages:
// headers (vp8_headers.cc), macroblock parsing (vp8_tokens.cc), prediction,
// transforms and loop filter (vp8_predict.cc, vp8_idct.cc,
// vp8_loop_filter.cc), the row pipeline (vp8_decoder.cc) and the colour
// conversion (vp8_yuv_to_rgb.cc).
#ifndef DOVRIN_VP8_DECODER_H_
#define DOVRIN_VP8_DECODER_H_

#include <cstddef>
#include <cstdint>

#include "decoder_internal.h"
#include "vp8_bool_decoder.h"

namespace dovrin::vp8 {

inline constexpr int kMaxPartitions = 8;
inline constexpr int kNumSegments = 4;

enum LumaMode : uint8_t { kDcPred = 0, kVPred = 1, kHPred = 2, kTmPred = 3, kBPred = 4 };
enum SubMode : uint8_t {
  kBDc = 0, kBTm, kBVe, kBHe, kBLd, kBRd, kBVr, kBVl, kBHd, kBHu
};

// Dequantisation factors of one segment: [0] for position 0, [1] otherwise.
struct QuantFactors {
  int y1[2];
  int y2[2];
  int uv[2];
};

// Loop filter parameters of one (segment, B_PRED or not) combination.
struct FilterParams {
  uint8_t level = 0;     // 0: the macroblock is not filtered
  uint8_t interior = 0;  // limit on the differences inside a segment
  uint8_t hev = 0;       // high-edge-variance threshold
  uint8_t mb_limit = 0;  // edge limit on macroblock edges
  uint8_t sub_limit = 0; // edge limit on inner edges
};

struct FrameHeader {
  bool segmentation = false;
  bool update_map = false;
  bool absolute_segments = false;
  int8_t seg_quant[kNumSegments] = {};
  int8_t seg_filter[kNumSegments] = {};
  uint8_t segment_probs[3] = {255, 255, 255};
  bool simple_filter = false;
  int filter_level = 0;
  int sharpness = 0;
  bool filter_adjust = false;
  int ref_delta0 = 0;   // delta for intra macroblocks
  int mode_delta0 = 0;  // extra delta for B_PRED macroblocks
  int num_partitions = 1;
  bool use_skip = false;
  int skip_prob = 0;
};

// What the loop filter and the residue stage need of one macroblock.
struct MbInfo {
  uint8_t filter;  // index into Decoder::filter_params: segment * 2 + is_bpred
  uint8_t inner;   // inner edges are filtered
};

// 16-bit coefficients of one macroblock: 16 Y, 4 U, 4 V blocks, then Y2.
struct MbCoeffs {
  alignas(16) int16_t c[25 * 16];
};

// Per-macroblock result of parsing.
struct MbData {
  uint8_t ymode;
  uint8_t uvmode;
  uint8_t segment;
  bool skip;
  uint8_t bmodes[16];
  // Bit b set: block b (0..15 Y, 16..19 U, 20..23 V) has non-zero residue.
  uint32_t nz;
  // Bit b set: block b has only a DC coefficient (a subset of nz).
  uint32_t dc_only;
  bool has_coeffs;  // some block, Y2 included, had data (for the filter)
};

// Reads the frame header from the first partition (dec->info holds what
// ReadVp8Header read), derives the dequantisation factors and loop filter
// parameters, and starts one boolean decoder per token partition.
// BitstreamTruncated when a partition or the size table lies past the end.
struct Decoder;
Status ParseFrameHeader(Bytes data, Decoder* dec);

// Reads macroblock (mbx) of the current row: its modes from the first
// partition, its coefficients from `tokens`. Coefficients land dequantised
// in `coeffs`, which the caller keeps zero between macroblocks.
void ParseMacroblock(Decoder* dec, BoolDecoder* tokens, int mbx, MbData* mb,
                     MbCoeffs* coeffs);

// Frame-wide decoder state. Plane buffers are owned by the pipeline.
struct Decoder {
  ImageHeader info;  // from ReadVp8Header
  FrameHeader hdr;
  int mbw = 0;
  int mbh = 0;

  BoolDecoder first;                       // modes
  BoolDecoder parts[kMaxPartitions];       // tokens
  uint8_t coeff_probs[4][8][3][11];
  // Probability rows of each block type indexed by scan position 0..16
  // (position 16 is never read; it keeps the lookups in bounds).
  const uint8_t* band_probs[4][17];
  QuantFactors quant[kNumSegments];
  FilterParams filter_params[kNumSegments * 2];

  // Contexts: above (whole frame width) and left (current row).
  uint8_t* above_bmodes = nullptr;  // 4 per macroblock column
  uint8_t* above_nz = nullptr;      // 9 per macroblock column
  uint8_t left_bmodes[4];
  uint8_t left_nz[9];
};

}  // namespace dovrin::vp8

#endif  // DOVRIN_VP8_DECODER_H_
