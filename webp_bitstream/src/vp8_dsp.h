// Pixel kernels of the lossy decoder: inverse transforms, intra prediction,
// loop filters and the colour conversion, each with a portable scalar form
// and, on x86, vector forms for the SIMD levels where they gain (SSE2 as the
// baseline, some SSSE3, SSE4.1 and AVX2). All give identical results; tests
// run and compare every level.
#ifndef DOVRIN_VP8_DSP_H_
#define DOVRIN_VP8_DSP_H_

#include <cstddef>
#include <cstdint>

#include "simd_level.h"

namespace dovrin::vp8 {

inline uint8_t Clip8(int v) { return v < 0 ? 0 : (v > 255 ? 255 : static_cast<uint8_t>(v)); }

// Inverse Walsh-Hadamard transform of a Y2 block: out[16 * b] receives the
// DC of luma block b.
void InverseWht(const int16_t* in, int16_t* out);

enum EdgeFlags { kLeftEdge = 1, kTopEdge = 2, kInnerEdges = 4 };

struct Dsp {
  // Intra predictors, writing into the frame planes at `dst`. The planes
  // hold 127 in row -1 and 129 in column -1, which the predictors read as
  // edges.
  void (*predict_luma16)(uint8_t* dst, int stride, int mode, bool has_above, bool has_left);
  // U and V of one macroblock, which share their mode.
  void (*predict_chroma8)(uint8_t* u, uint8_t* v, int stride, int mode, bool has_above,
                          bool has_left);
  // `e`: the 13 edge pixels L[3] L[2] L[1] L[0] P A[0..7] of a 4x4
  // sub-block; e[-1] repeats L[3], e[13] repeats A[7] and e[14] is readable,
  // so that e - 1 is a 16-byte vector of edges.
  void (*predict_sub4)(uint8_t* dst, int stride, int mode, const uint8_t* e);

  // Adds the inverse DCT of `in` (16 coefficients, raster order) to the 4x4
  // pixels at `dst`.
  void (*idct_add)(const int16_t* in, uint8_t* dst, int stride);
  // Same for a block whose only non-zero coefficient is in[0].
  void (*idct_add_dc)(const int16_t* in, uint8_t* dst, int stride);
  // Four such blocks side by side (a 16x4 strip), DCs at in[0], in[16],
  // in[32] and in[48].
  void (*idct_add_dc4)(const int16_t* in, uint8_t* dst, int stride);

  // Loop filters. `p` is the first pixel after the edge (q0). Horizontal
  // edges (the "h" functions) lie between rows: pixels across the edge are
  // `stride` apart. Vertical edges ("v") lie between columns. Luma kernels
  // filter 16 pixels along the edge; chroma kernels 8 in U and 8 in V.
  void (*simple_h16)(uint8_t* p, int stride, int limit);
  void (*simple_v16)(uint8_t* p, int stride, int limit);
  void (*mb_h16)(uint8_t* p, int stride, int limit, int interior, int hev);
  void (*mb_v16)(uint8_t* p, int stride, int limit, int interior, int hev);
  void (*inner_h16)(uint8_t* p, int stride, int limit, int interior, int hev);
  void (*inner_v16)(uint8_t* p, int stride, int limit, int interior, int hev);
  void (*mb_h8)(uint8_t* u, uint8_t* v, int stride, int limit, int interior, int hev);
  void (*mb_v8)(uint8_t* u, uint8_t* v, int stride, int limit, int interior, int hev);
  void (*inner_h8)(uint8_t* u, uint8_t* v, int stride, int limit, int interior, int hev);
  void (*inner_v8)(uint8_t* u, uint8_t* v, int stride, int limit, int interior, int hev);
  // The three inner vertical edges of a luma macroblock (x = 4, 8, 12) in
  // order, and both vertical edges of a chroma macroblock pair (the
  // macroblock edge when `left`, then the inner edge when `inner`): the
  // same results as the single-edge kernels in that order.
  void (*inner_v16_all)(uint8_t* p, int stride, int limit, int interior, int hev);
  void (*normal_v8_all)(uint8_t* u, uint8_t* v, int stride, bool left, bool inner, int mb_limit,
                        int sub_limit, int interior, int hev);
  // Every edge of one macroblock with the normal filter, luma and chroma:
  // the vertical ones (the left edge when kLeftEdge is in `edges`, the
  // inner ones when kInnerEdges), then the horizontal ones (the top edge
  // when kTopEdge, the inner ones when kInnerEdges), as the single-edge
  // kernels in that order would filter them.
  void (*normal_mb)(uint8_t* y, uint8_t* u, uint8_t* v, int ys, int uvs, int edges, int mb_limit,
                    int sub_limit, int interior, int hev);

  // One output row of the colour conversion: `n` pixels from luma `y` and
  // the two vertically blended chroma rows `tu`, `tv` (3 * near + far, per
  // chroma column, `cw` columns; tu[-1] and tu[cw] repeat the edge columns
  // and the rows stay readable 16 entries beyond). Writes R and B at byte
  // offsets r_off and b_off of each 4-byte pixel, G at 1 and alpha 255 at 3.
  // out[i] = 3 * near[i] + far[i] for i < n: the vertical half of the
  // smooth chroma upsampling.
  void (*blend_rows)(const uint8_t* near, const uint8_t* far, int n, uint16_t* out);
  void (*yuv_row)(const uint8_t* y, const uint16_t* tu, const uint16_t* tv, int n,
                  int cw, uint8_t* out, int r_off, int b_off);
};

// The kernels of the SIMD level in force (ActiveSimdLevel()).
const Dsp& GetDsp();

// Each kernel file fills in the kernels it has for `level`, over a table
// that already holds those of the level below.
void InitIdct(SimdLevel level, Dsp* dsp);
void InitPredict(SimdLevel level, Dsp* dsp);
void InitLoopFilter(SimdLevel level, Dsp* dsp);
void InitYuv(SimdLevel level, Dsp* dsp);

}  // namespace dovrin::vp8

#endif  // DOVRIN_VP8_DSP_H_
