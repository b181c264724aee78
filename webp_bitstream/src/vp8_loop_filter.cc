// Loop filters of the lossy decoder (simple and normal, macroblock and
// inner edges). Scalar kernels work along any edge through two strides;
// the SSE2 kernels filter 16 segments at once.
#include <cstdlib>

#include "vp8_dsp.h"

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace dovrin::vp8 {
namespace {

// Signed saturation to -128..127 (the filter's "signed char" arithmetic).
inline int S8(int v) { return v < -128 ? -128 : (v > 127 ? 127 : v); }
// Brings a signed filter result back to a pixel: it saturates to -128..127 and then adds 128, so
// the output is always 0..255. For example, a q0 of 130 after the step gives 127 and then 255.
inline uint8_t U8(int s) { return static_cast<uint8_t>(S8(s) + 128); }

// `p` is q0; `a` steps across the edge, `n` segments are `along` apart.
inline bool EdgeTest(const uint8_t* p, int a, int limit) {
  // Simple-filter threshold: twice |p0 - q0| plus half of |p1 - q1| must not exceed limit. For
  // p0=100, q0=104, p1=98, q1=106 the sum is 2*4 + (8>>1) = 12, so the segment is filtered only
  // when limit is 12 or more.
  return std::abs(p[-a] - p[0]) * 2 + (std::abs(p[-2 * a] - p[a]) >> 1) <= limit;
}

// Normal-filter flatness test. Each of the six steps between neighbours on one side (p3..p0,
// q0..q3) must be at most interior. It reads four pixels on each side, so p[-4a] through p[3a]
// must all be valid memory.
inline bool InteriorTest(const uint8_t* p, int a, int interior) {
  const int p3 = p[-4 * a], p2 = p[-3 * a], p1 = p[-2 * a], p0 = p[-a];
  const int q0 = p[0], q1 = p[a], q2 = p[2 * a], q3 = p[3 * a];
  return std::abs(p3 - p2) <= interior && std::abs(p2 - p1) <= interior &&
         std::abs(p1 - p0) <= interior && std::abs(q3 - q2) <= interior &&
         std::abs(q2 - q1) <= interior && std::abs(q1 - q0) <= interior;
}

// High edge variance: true when the step next to the edge on either side, |p1 - p0| or |q1 - q0|,
// is larger than thresh. With FilterParams, thresh is 0, 1 or 2 depending on the level.
inline bool Hev(const uint8_t* p, int a, int thresh) {
  return std::abs(p[-2 * a] - p[-a]) > thresh || std::abs(p[a] - p[0]) > thresh;
}

// Changes p0 and q0; returns f1.
inline int CommonAdjust(uint8_t* p, int a, bool outer) {
  // Pixels are moved into the signed -128..127 range before the arithmetic. With outer set, the
  // clamped p1 - q1 difference joins three times the step across the edge.
  const int ps1 = p[-2 * a] - 128, ps0 = p[-a] - 128;
  const int qs0 = p[0] - 128, qs1 = p[a] - 128;
  const int v = S8((outer ? S8(ps1 - qs1) : 0) + 3 * (qs0 - ps0));
  // q0 is moved by (v+4)>>3 and p0 by (v+3)>>3, so the two sides round differently. For v=4, f1 is
  // 1 and f2 is 0, so only q0 changes.
  const int f1 = S8(v + 4) >> 3;
  const int f2 = S8(v + 3) >> 3;
  p[0] = U8(qs0 - f1);
  p[-a] = U8(ps0 + f2);
  // The q0 step is returned so that InnerEdge can derive the smaller p1/q1 step from it.
  return f1;
}

// Covers 16 segments of one edge and moves only p0 and q0. It always uses the outer term and
// ignores the interior and hev tests.
void SimpleEdge(uint8_t* p, int a, int along, int limit) {
  for (int i = 0; i < 16; ++i, p += along) {
    if (EdgeTest(p, a, limit)) CommonAdjust(p, a, true);
  }
}

// Macroblock-edge filter for n segments. A segment is skipped unless it passes both tests. With
// high variance only p0/q0 move. Otherwise three pixels on each side move by 27/128, 18/128 and
// 9/128 of w, rounded with +63.
void MbEdge(uint8_t* p, int a, int along, int n, int limit, int interior, int hev) {
  for (int i = 0; i < n; ++i, p += along) {
    if (!EdgeTest(p, a, limit) || !InteriorTest(p, a, interior)) continue;
    if (Hev(p, a, hev)) {
      CommonAdjust(p, a, true);
      continue;
    }
    // All six values are read before any write, so each tap works from the unfiltered pixels.
    const int ps2 = p[-3 * a] - 128, ps1 = p[-2 * a] - 128, ps0 = p[-a] - 128;
    const int qs0 = p[0] - 128, qs1 = p[a] - 128, qs2 = p[2 * a] - 128;
    const int w = S8(S8(ps1 - qs1) + 3 * (qs0 - ps0));
    // For w=20: (27*20+63)>>7 = 4, (18*20+63)>>7 = 3 and (9*20+63)>>7 = 1. So q0/p0 move by 4,
    // q1/p1 by 3 and q2/p2 by 1, in opposite directions.
    int v = S8((27 * w + 63) >> 7);
    p[0] = U8(qs0 - v);
    p[-a] = U8(ps0 + v);
    v = S8((18 * w + 63) >> 7);
    p[a] = U8(qs1 - v);
    p[-2 * a] = U8(ps1 + v);
    v = S8((9 * w + 63) >> 7);
    p[2 * a] = U8(qs2 - v);
    p[-3 * a] = U8(ps2 + v);
  }
}

// Inner-edge filter. The outer p1-q1 term is used only with high variance. Without it, p1 and q1
// also move, by half of f1 rounded up.
void InnerEdge(uint8_t* p, int a, int along, int n, int limit, int interior, int hev) {
  for (int i = 0; i < n; ++i, p += along) {
    if (!EdgeTest(p, a, limit) || !InteriorTest(p, a, interior)) continue;
    const bool h = Hev(p, a, hev);
    // p1 and q1 are read here, before CommonAdjust. CommonAdjust writes only p0 and q0, so these
    // values stay the originals.
    const int ps1 = p[-2 * a] - 128, qs1 = p[a] - 128;
    const int f1 = CommonAdjust(p, a, h);
    if (!h) {
      // For f1=3 the step is (3+1)>>1 = 2. For f1=-3 it is -1.
      const int v = (f1 + 1) >> 1;
      p[a] = U8(qs1 - v);
      p[-2 * a] = U8(ps1 + v);
    }
  }
}

// The H16 form steps across the edge by stride, so the edge runs between two rows, and its 16
// segments are 1 byte apart. The V16 form swaps the two strides for an edge between two columns.
void SimpleH16(uint8_t* p, int stride, int limit) { SimpleEdge(p, stride, 1, limit); }
void SimpleV16(uint8_t* p, int stride, int limit) { SimpleEdge(p, 1, stride, limit); }
void MbH16(uint8_t* p, int stride, int limit, int interior, int hev) {
  MbEdge(p, stride, 1, 16, limit, interior, hev);
}
void MbV16(uint8_t* p, int stride, int limit, int interior, int hev) {
  MbEdge(p, 1, stride, 16, limit, interior, hev);
}
void InnerH16(uint8_t* p, int stride, int limit, int interior, int hev) {
  InnerEdge(p, stride, 1, 16, limit, interior, hev);
}
void InnerV16(uint8_t* p, int stride, int limit, int interior, int hev) {
  InnerEdge(p, 1, stride, 16, limit, interior, hev);
}
// Chroma edges are 8 pixels long. U and V use the same parameters and are filtered one plane after
// the other.
void MbH8(uint8_t* u, uint8_t* v, int stride, int limit, int interior, int hev) {
  MbEdge(u, stride, 1, 8, limit, interior, hev);
  MbEdge(v, stride, 1, 8, limit, interior, hev);
}
void MbV8(uint8_t* u, uint8_t* v, int stride, int limit, int interior, int hev) {
  MbEdge(u, 1, stride, 8, limit, interior, hev);
  MbEdge(v, 1, stride, 8, limit, interior, hev);
}
void InnerH8(uint8_t* u, uint8_t* v, int stride, int limit, int interior, int hev) {
  InnerEdge(u, stride, 1, 8, limit, interior, hev);
  InnerEdge(v, stride, 1, 8, limit, interior, hev);
}
void InnerV8(uint8_t* u, uint8_t* v, int stride, int limit, int interior, int hev) {
  InnerEdge(u, 1, stride, 8, limit, interior, hev);
  InnerEdge(v, 1, stride, 8, limit, interior, hev);
}
// Luma inner vertical edges sit at columns 4, 8 and 12 of the 16-wide block.
void InnerV16All(uint8_t* p, int stride, int limit, int interior, int hev) {
  for (int k = 4; k < 16; k += 4) InnerV16(p + k, stride, limit, interior, hev);
}
// An 8-wide chroma block has one inner edge, at column 4. The left macroblock edge uses mb_limit
// and the inner edge uses sub_limit.
void NormalV8All(uint8_t* u, uint8_t* v, int stride, bool left, bool inner, int mb_limit,
                 int sub_limit, int interior, int hev) {
  if (left) MbV8(u, v, stride, mb_limit, interior, hev);
  if (inner) InnerV8(u + 4, v + 4, stride, sub_limit, interior, hev);
}


#if defined(__SSE2__)
// Sixteen segments at once: one 16-byte vector per pixel position across
// the edge. The signed arithmetic runs on bytes with saturation, which
// equals the format's clamps: every step either keeps the exact value or
// saturates in the direction the exact sum would have clamped.
struct Segs {
  // One vector for each pixel position across the edge, p3 farthest on one side and q3 farthest on
  // the other. Lane i holds segment i.
  __m128i p3, p2, p1, p0, q0, q1, q2, q3;
};

inline __m128i AbsDiff(__m128i a, __m128i b) {
  // One of the two saturating differences is always zero, so OR-ing them gives the exact |a - b|
  // for each byte.
  return _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a));
}

// Lanes where v <= t, as 0xff.
inline __m128i LessEq(__m128i v, __m128i t) {
  // The unsigned saturating v - t is zero exactly when v <= t. The compare with zero turns that
  // into a full-byte mask.
  return _mm_cmpeq_epi8(_mm_subs_epu8(v, t), _mm_setzero_si128());
}

// XOR with 0x80 maps an unsigned pixel x to the signed byte x - 128, and maps it back, so the same
// function converts in both directions.
inline __m128i FlipSign(__m128i v) { return _mm_xor_si128(v, _mm_set1_epi8(static_cast<char>(0x80))); }

// Arithmetic shift right of signed bytes.
template <int N>
inline __m128i SraBytes(__m128i x) {
  // Unpacking x with itself puts each byte into the high half of a 16-bit lane. A shift by 8+N
  // then gives the sign-extended byte shifted by N, and the pack cannot saturate because the
  // result already fits a byte.
  const __m128i lo = _mm_srai_epi16(_mm_unpacklo_epi8(x, x), 8 + N);
  const __m128i hi = _mm_srai_epi16(_mm_unpackhi_epi8(x, x), 8 + N);
  return _mm_packs_epi16(lo, hi);
}

inline __m128i EdgeMask(const Segs& s, int limit) {
  const __m128i a = AbsDiff(s.p0, s.q0);
  // The 16-bit shift carries one bit from each high byte into the byte below. Masking with 0x7f
  // removes it, which gives a per-byte |p1-q1|>>1.
  const __m128i b = _mm_and_si128(_mm_srli_epi16(AbsDiff(s.p1, s.q1), 1), _mm_set1_epi8(0x7f));
  // Saturating at 255 is safe: no limit exceeds 193.
  const __m128i sum = _mm_adds_epu8(_mm_adds_epu8(a, a), b);
  // The cast of limit to char can give a negative char. That does no harm because the comparison
  // works on unsigned bytes.
  return LessEq(sum, _mm_set1_epi8(static_cast<char>(limit)));
}

inline __m128i NormalMask(const Segs& s, int limit, int interior) {
  __m128i m = _mm_max_epu8(AbsDiff(s.p3, s.p2), AbsDiff(s.p2, s.p1));
  m = _mm_max_epu8(m, AbsDiff(s.p1, s.p0));
  m = _mm_max_epu8(m, AbsDiff(s.q3, s.q2));
  m = _mm_max_epu8(m, AbsDiff(s.q2, s.q1));
  m = _mm_max_epu8(m, AbsDiff(s.q1, s.q0));
  // Vector form of InteriorTest and EdgeTest together: the largest of the six side steps must be
  // at most interior, and the edge test must also pass.
  return _mm_and_si128(LessEq(m, _mm_set1_epi8(static_cast<char>(interior))), EdgeMask(s, limit));
}

inline __m128i HevMask(const Segs& s, int hev) {
  const __m128i m = _mm_max_epu8(AbsDiff(s.p1, s.p0), AbsDiff(s.q1, s.q0));
  // The mask is inverted, so lanes whose larger inner step exceeds hev become 0xff, matching Hev.
  return _mm_xor_si128(LessEq(m, _mm_set1_epi8(static_cast<char>(hev))), _mm_set1_epi8(-1));
}

// s8(outer + 3 * (qs0 - ps0)) on signed values.
inline __m128i BaseValue(__m128i outer, __m128i ps0, __m128i qs0) {
  const __m128i d = _mm_subs_epi8(qs0, ps0);
  // Adding d three times with saturation at each step gives the clamp of the exact sum, because
  // once a sum saturates it stays on that side.
  return _mm_adds_epi8(_mm_adds_epi8(_mm_adds_epi8(outer, d), d), d);
}

// p0 += s8(a + 3) >> 3, q0 -= s8(a + 4) >> 3; returns the q0 step.
inline __m128i ApplyCommon(__m128i a, __m128i* ps0, __m128i* qs0) {
  // A masked-out lane has a = 0. It gives (0+4)>>3 = 0 and (0+3)>>3 = 0, so p0 and q0 are left
  // unchanged.
  const __m128i f1 = SraBytes<3>(_mm_adds_epi8(a, _mm_set1_epi8(4)));
  const __m128i f2 = SraBytes<3>(_mm_adds_epi8(a, _mm_set1_epi8(3)));
  *qs0 = _mm_subs_epi8(*qs0, f1);
  *ps0 = _mm_adds_epi8(*ps0, f2);
  return f1;
}

void FilterSimpleSegs(Segs* s, int limit) {
  // Lanes that fail the edge test are zeroed in a, so ApplyCommon leaves them as they were. Only
  // p0 and q0 change.
  const __m128i mask = EdgeMask(*s, limit);
  __m128i ps1 = FlipSign(s->p1), ps0 = FlipSign(s->p0);
  __m128i qs0 = FlipSign(s->q0), qs1 = FlipSign(s->q1);
  const __m128i a = _mm_and_si128(BaseValue(_mm_subs_epi8(ps1, qs1), ps0, qs0), mask);
  ApplyCommon(a, &ps0, &qs0);
  s->p0 = FlipSign(ps0);
  s->q0 = FlipSign(qs0);
}

// s8((k * w + 63) >> 7) for signed bytes w.
inline __m128i Tap(__m128i w, int k) {
  // Each byte is sign-extended into 16 bits before the multiply. The largest product, 27 * -128 =
  // -3456, plus 63 fits easily in a 16-bit lane.
  const __m128i kk = _mm_set1_epi16(static_cast<int16_t>(k));
  const __m128i r = _mm_set1_epi16(63);
  const __m128i lo = _mm_srai_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_srai_epi16(_mm_unpacklo_epi8(w, w), 8), kk), r), 7);
  const __m128i hi = _mm_srai_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_srai_epi16(_mm_unpackhi_epi8(w, w), 8), kk), r), 7);
  return _mm_packs_epi16(lo, hi);
}

// Both branches of MbEdge run on every lane and the masks pick the result. High-variance lanes get
// wn = 0 and Tap(0, k) = 63>>7 = 0. Other lanes give ApplyCommon a zero, so it leaves them
// unchanged.
void FilterMbSegs(Segs* s, int limit, int interior, int hev) {
  const __m128i mask = NormalMask(*s, limit, interior);
  const __m128i hv = HevMask(*s, hev);
  __m128i ps2 = FlipSign(s->p2), ps1 = FlipSign(s->p1), ps0 = FlipSign(s->p0);
  __m128i qs0 = FlipSign(s->q0), qs1 = FlipSign(s->q1), qs2 = FlipSign(s->q2);
  const __m128i w = _mm_and_si128(BaseValue(_mm_subs_epi8(ps1, qs1), ps0, qs0), mask);
  // High edge variance: only p0 and q0 move, by the common adjustment.
  ApplyCommon(_mm_and_si128(w, hv), &ps0, &qs0);
  // Otherwise three pixels on each side move by 27/128, 18/128, 9/128 of w.
  const __m128i wn = _mm_andnot_si128(hv, w);
  __m128i a = Tap(wn, 27);
  qs0 = _mm_subs_epi8(qs0, a);
  ps0 = _mm_adds_epi8(ps0, a);
  a = Tap(wn, 18);
  qs1 = _mm_subs_epi8(qs1, a);
  ps1 = _mm_adds_epi8(ps1, a);
  a = Tap(wn, 9);
  qs2 = _mm_subs_epi8(qs2, a);
  ps2 = _mm_adds_epi8(ps2, a);
  s->p2 = FlipSign(ps2);
  s->p1 = FlipSign(ps1);
  s->p0 = FlipSign(ps0);
  s->q0 = FlipSign(qs0);
  s->q1 = FlipSign(qs1);
  s->q2 = FlipSign(qs2);
}

// Matches InnerEdge. The outer term is kept only in high-variance lanes, and the p1/q1 step u is
// zeroed in exactly those lanes.
void FilterInnerSegs(Segs* s, int limit, int interior, int hev) {
  const __m128i mask = NormalMask(*s, limit, interior);
  const __m128i hv = HevMask(*s, hev);
  __m128i ps1 = FlipSign(s->p1), ps0 = FlipSign(s->p0);
  __m128i qs0 = FlipSign(s->q0), qs1 = FlipSign(s->q1);
  const __m128i outer = _mm_and_si128(_mm_subs_epi8(ps1, qs1), hv);
  const __m128i a = _mm_and_si128(BaseValue(outer, ps0, qs0), mask);
  const __m128i f1 = ApplyCommon(a, &ps0, &qs0);
  // Without high edge variance p1 and q1 move by (f1 + 1) >> 1.
  const __m128i u = _mm_andnot_si128(hv, SraBytes<1>(_mm_adds_epi8(f1, _mm_set1_epi8(1))));
  qs1 = _mm_subs_epi8(qs1, u);
  ps1 = _mm_adds_epi8(ps1, u);
  s->p1 = FlipSign(ps1);
  s->p0 = FlipSign(ps0);
  s->q0 = FlipSign(qs0);
  s->q1 = FlipSign(qs1);
}

// Every load and store is unaligned. The 8-byte forms touch only the low half of the vector.
inline __m128i Load8(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
inline __m128i Load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store16(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
inline void Store8(uint8_t* p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v); }

// Horizontal edge: rows above and below `p`, 16 columns (or 8 of U and 8 of
// V in one vector).
inline void LoadRows(const uint8_t* p, int stride, Segs* s) {
  // Four rows above the edge and four below. p3 and q3 are only read, for the interior test.
  s->p3 = Load16(p - 4 * stride);
  s->p2 = Load16(p - 3 * stride);
  s->p1 = Load16(p - 2 * stride);
  s->p0 = Load16(p - stride);
  s->q0 = Load16(p);
  s->q1 = Load16(p + stride);
  s->q2 = Load16(p + 2 * stride);
  s->q3 = Load16(p + 3 * stride);
}

// p3 and q3 are never changed by any filter, so only the six inner rows are written back.
inline void StoreRows(uint8_t* p, int stride, const Segs& s) {
  Store16(p - 3 * stride, s.p2);
  Store16(p - 2 * stride, s.p1);
  Store16(p - stride, s.p0);
  Store16(p, s.q0);
  Store16(p + stride, s.q1);
  Store16(p + 2 * stride, s.q2);
}

inline __m128i LoadUv(const uint8_t* u, const uint8_t* v) {
  // U fills the low eight lanes and V the high eight, so one filter pass covers both planes.
  return _mm_unpacklo_epi64(Load8(u), Load8(v));
}

inline void LoadRowsUv(const uint8_t* u, const uint8_t* v, int stride, Segs* s) {
  s->p3 = LoadUv(u - 4 * stride, v - 4 * stride);
  s->p2 = LoadUv(u - 3 * stride, v - 3 * stride);
  s->p1 = LoadUv(u - 2 * stride, v - 2 * stride);
  s->p0 = LoadUv(u - stride, v - stride);
  s->q0 = LoadUv(u, v);
  s->q1 = LoadUv(u + stride, v + stride);
  s->q2 = LoadUv(u + 2 * stride, v + 2 * stride);
  s->q3 = LoadUv(u + 3 * stride, v + 3 * stride);
}

inline void StoreUv(uint8_t* u, uint8_t* v, __m128i x) {
  // The low half of the vector goes back to U and the high half to V.
  Store8(u, x);
  Store8(v, _mm_unpackhi_epi64(x, x));
}

inline void StoreRowsUv(uint8_t* u, uint8_t* v, int stride, const Segs& s) {
  StoreUv(u - 3 * stride, v - 3 * stride, s.p2);
  StoreUv(u - 2 * stride, v - 2 * stride, s.p1);
  StoreUv(u - stride, v - stride, s.p0);
  StoreUv(u, v, s.q0);
  StoreUv(u + stride, v + stride, s.q1);
  StoreUv(u + 2 * stride, v + 2 * stride, s.q2);
}

// Vertical edge: 16 rows of the 8 pixels around it (row i from rows[i],
// which points 4 pixels left of the edge), transposed so that each vector
// holds one column.
inline void LoadColumns(uint8_t* const* rows, Segs* s) {
  // Pairs of rows are interleaved byte by byte, then by words, dwords and qwords. After these four
  // steps, vector k holds column k of all 16 rows.
  __m128i t[8];
  for (int i = 0; i < 8; ++i) t[i] = _mm_unpacklo_epi8(Load8(rows[2 * i]), Load8(rows[2 * i + 1]));
  // t[i]: rows 2i, 2i+1 interleaved, columns 0..7.
  const __m128i u0 = _mm_unpacklo_epi16(t[0], t[1]), u1 = _mm_unpackhi_epi16(t[0], t[1]);
  const __m128i u2 = _mm_unpacklo_epi16(t[2], t[3]), u3 = _mm_unpackhi_epi16(t[2], t[3]);
  const __m128i u4 = _mm_unpacklo_epi16(t[4], t[5]), u5 = _mm_unpackhi_epi16(t[4], t[5]);
  const __m128i u6 = _mm_unpacklo_epi16(t[6], t[7]), u7 = _mm_unpackhi_epi16(t[6], t[7]);
  // u0: rows 0-3 of columns 0..3; u1: rows 0-3 of columns 4..7; ...
  const __m128i c01a = _mm_unpacklo_epi32(u0, u2), c23a = _mm_unpackhi_epi32(u0, u2);
  const __m128i c45a = _mm_unpacklo_epi32(u1, u3), c67a = _mm_unpackhi_epi32(u1, u3);
  const __m128i c01b = _mm_unpacklo_epi32(u4, u6), c23b = _mm_unpackhi_epi32(u4, u6);
  const __m128i c45b = _mm_unpacklo_epi32(u5, u7), c67b = _mm_unpackhi_epi32(u5, u7);
  s->p3 = _mm_unpacklo_epi64(c01a, c01b);
  s->p2 = _mm_unpackhi_epi64(c01a, c01b);
  s->p1 = _mm_unpacklo_epi64(c23a, c23b);
  s->p0 = _mm_unpackhi_epi64(c23a, c23b);
  s->q0 = _mm_unpacklo_epi64(c45a, c45b);
  s->q1 = _mm_unpackhi_epi64(c45a, c45b);
  s->q2 = _mm_unpacklo_epi64(c67a, c67b);
  s->q3 = _mm_unpackhi_epi64(c67a, c67b);
}

// The transposition is reversed in the same four unpack stages. All 8 bytes of each row are
// written, including the unchanged p3 and q3 columns.
inline void StoreColumns(uint8_t* const* rows, const Segs& s) {
  const __m128i a0 = _mm_unpacklo_epi8(s.p3, s.p2), a1 = _mm_unpackhi_epi8(s.p3, s.p2);
  const __m128i a2 = _mm_unpacklo_epi8(s.p1, s.p0), a3 = _mm_unpackhi_epi8(s.p1, s.p0);
  const __m128i a4 = _mm_unpacklo_epi8(s.q0, s.q1), a5 = _mm_unpackhi_epi8(s.q0, s.q1);
  const __m128i a6 = _mm_unpacklo_epi8(s.q2, s.q3), a7 = _mm_unpackhi_epi8(s.q2, s.q3);
  // a0: rows 0..7, columns 0,1 interleaved; a1: rows 8..15.
  const __m128i b0 = _mm_unpacklo_epi16(a0, a2), b1 = _mm_unpackhi_epi16(a0, a2);
  const __m128i b2 = _mm_unpacklo_epi16(a4, a6), b3 = _mm_unpackhi_epi16(a4, a6);
  const __m128i b4 = _mm_unpacklo_epi16(a1, a3), b5 = _mm_unpackhi_epi16(a1, a3);
  const __m128i b6 = _mm_unpacklo_epi16(a5, a7), b7 = _mm_unpackhi_epi16(a5, a7);
  // b0: rows 0..3, columns 0..3; b2: rows 0..3, columns 4..7.
  const __m128i r[8] = {
      _mm_unpacklo_epi32(b0, b2), _mm_unpackhi_epi32(b0, b2),  // rows 0-1, 2-3
      _mm_unpacklo_epi32(b1, b3), _mm_unpackhi_epi32(b1, b3),  // rows 4-5, 6-7
      _mm_unpacklo_epi32(b4, b6), _mm_unpackhi_epi32(b4, b6),  // rows 8-9, 10-11
      _mm_unpacklo_epi32(b5, b7), _mm_unpackhi_epi32(b5, b7),  // rows 12-13, 14-15
  };
  for (int i = 0; i < 8; ++i) {
    Store8(rows[2 * i], r[i]);
    Store8(rows[2 * i + 1], _mm_unpackhi_epi64(r[i], r[i]));
  }
}

inline void RowsOf(uint8_t* p, int stride, uint8_t** rows) {
  // Each pointer starts 4 pixels left of the edge, so columns 0..3 become p3..p0 and columns 4..7
  // become q0..q3.
  for (int i = 0; i < 16; ++i) rows[i] = p - 4 + i * stride;
}

inline void RowsOfUv(uint8_t* u, uint8_t* v, int stride, uint8_t** rows) {
  // Rows 0..7 are from U and rows 8..15 from V, so after the transposition lane i < 8 belongs to
  // U.
  for (int i = 0; i < 8; ++i) {
    rows[i] = u - 4 + i * stride;
    rows[8 + i] = v - 4 + i * stride;
  }
}

void SimpleH16Sse2(uint8_t* p, int stride, int limit) {
  Segs s;
  LoadRows(p, stride, &s);
  FilterSimpleSegs(&s, limit);
  // The simple filter changes only p0 and q0, so only those two rows are stored.
  Store16(p - stride, s.p0);
  Store16(p, s.q0);
}

void SimpleV16Sse2(uint8_t* p, int stride, int limit) {
  uint8_t* rows[16];
  RowsOf(p, stride, rows);
  Segs s;
  LoadColumns(rows, &s);
  FilterSimpleSegs(&s, limit);
  StoreColumns(rows, s);
}

void MbH16Sse2(uint8_t* p, int stride, int limit, int interior, int hev) {
  Segs s;
  LoadRows(p, stride, &s);
  FilterMbSegs(&s, limit, interior, hev);
  StoreRows(p, stride, s);
}

void MbV16Sse2(uint8_t* p, int stride, int limit, int interior, int hev) {
  uint8_t* rows[16];
  RowsOf(p, stride, rows);
  Segs s;
  LoadColumns(rows, &s);
  FilterMbSegs(&s, limit, interior, hev);
  StoreColumns(rows, s);
}

void InnerH16Sse2(uint8_t* p, int stride, int limit, int interior, int hev) {
  Segs s;
  LoadRows(p, stride, &s);
  FilterInnerSegs(&s, limit, interior, hev);
  StoreRows(p, stride, s);
}

void InnerV16Sse2(uint8_t* p, int stride, int limit, int interior, int hev) {
  uint8_t* rows[16];
  RowsOf(p, stride, rows);
  Segs s;
  LoadColumns(rows, &s);
  FilterInnerSegs(&s, limit, interior, hev);
  StoreColumns(rows, s);
}

void MbH8Sse2(uint8_t* u, uint8_t* v, int stride, int limit, int interior, int hev) {
  Segs s;
  LoadRowsUv(u, v, stride, &s);
  FilterMbSegs(&s, limit, interior, hev);
  StoreRowsUv(u, v, stride, s);
}

void MbV8Sse2(uint8_t* u, uint8_t* v, int stride, int limit, int interior, int hev) {
  uint8_t* rows[16];
  RowsOfUv(u, v, stride, rows);
  Segs s;
  LoadColumns(rows, &s);
  FilterMbSegs(&s, limit, interior, hev);
  StoreColumns(rows, s);
}

void InnerH8Sse2(uint8_t* u, uint8_t* v, int stride, int limit, int interior, int hev) {
  Segs s;
  LoadRowsUv(u, v, stride, &s);
  FilterInnerSegs(&s, limit, interior, hev);
  StoreRowsUv(u, v, stride, s);
}

void InnerV8Sse2(uint8_t* u, uint8_t* v, int stride, int limit, int interior, int hev) {
  uint8_t* rows[16];
  RowsOfUv(u, v, stride, rows);
  Segs s;
  LoadColumns(rows, &s);
  FilterInnerSegs(&s, limit, interior, hev);
  StoreColumns(rows, s);
}

// Several vertical edges of one block share one transposition: 16 rows of
// 16 pixels become 16 columns, every edge is filtered on the columns, and
// one transposition writes them back.
inline void Transpose16x16(const __m128i* in, __m128i* out) {
  // Three unpack rounds, on bytes, words and dwords, build the blocks described below. A final
  // qword unpack joins rows 0..7 with rows 8..15 into whole columns.
  __m128i b[16], c[16], d[16];
  for (int i = 0; i < 8; ++i) {
    b[2 * i] = _mm_unpacklo_epi8(in[2 * i], in[2 * i + 1]);
    b[2 * i + 1] = _mm_unpackhi_epi8(in[2 * i], in[2 * i + 1]);
  }
  // c[4j + q]: rows 4j..4j+3 of columns 4q..4q+3.
  for (int j = 0; j < 4; ++j) {
    c[4 * j + 0] = _mm_unpacklo_epi16(b[4 * j], b[4 * j + 2]);
    c[4 * j + 1] = _mm_unpackhi_epi16(b[4 * j], b[4 * j + 2]);
    c[4 * j + 2] = _mm_unpacklo_epi16(b[4 * j + 1], b[4 * j + 3]);
    c[4 * j + 3] = _mm_unpackhi_epi16(b[4 * j + 1], b[4 * j + 3]);
  }
  // d[8h + m]: rows 8h..8h+7 of columns 2m, 2m + 1.
  for (int h = 0; h < 2; ++h) {
    for (int q = 0; q < 4; ++q) {
      d[8 * h + 2 * q] = _mm_unpacklo_epi32(c[8 * h + q], c[8 * h + 4 + q]);
      d[8 * h + 2 * q + 1] = _mm_unpackhi_epi32(c[8 * h + q], c[8 * h + 4 + q]);
    }
  }
  for (int m = 0; m < 8; ++m) {
    out[2 * m] = _mm_unpacklo_epi64(d[m], d[8 + m]);
    out[2 * m + 1] = _mm_unpackhi_epi64(d[m], d[8 + m]);
  }
}

inline void SegsAt(const __m128i* col, Segs* s) {
  // Taking eight consecutive columns from col puts the edge between col[3] and col[4]. With cols +
  // k, the edge is at column k + 4.
  s->p3 = col[0];
  s->p2 = col[1];
  s->p1 = col[2];
  s->p0 = col[3];
  s->q0 = col[4];
  s->q1 = col[5];
  s->q2 = col[6];
  s->q3 = col[7];
}

inline void PutSegs(const Segs& s, __m128i* col) {
  // col[0] and col[7] are only read by the filters, so they are not written back.
  col[1] = s.p2;
  col[2] = s.p1;
  col[3] = s.p0;
  col[4] = s.q0;
  col[5] = s.q1;
  col[6] = s.q2;
}

void InnerV16AllSse2(uint8_t* p, int stride, int limit, int interior, int hev) {
  __m128i rows[16], cols[16];
  // The whole 16x16 block is loaded once, the edges at columns 4, 8 and 12 are filtered in turn,
  // and the block is transposed back and stored.
  for (int i = 0; i < 16; ++i) rows[i] = Load16(p + i * stride);
  Transpose16x16(rows, cols);
  for (int k = 0; k < 12; k += 4) {  // edges at columns 4, 8, 12
    Segs s;
    SegsAt(cols + k, &s);
    FilterInnerSegs(&s, limit, interior, hev);
    PutSegs(s, cols + k);
  }
  Transpose16x16(cols, rows);
  for (int i = 0; i < 16; ++i) Store16(p + i * stride, rows[i]);
}

// Columns -4..11 of the 8 U rows and the 8 V rows; the plane rows have room
// for them (see the window's layout), and columns 8..11 go back unchanged.
void NormalV8AllSse2(uint8_t* u, uint8_t* v, int stride, bool left, bool inner, int mb_limit,
                     int sub_limit, int interior, int hev) {
  // Both planes are loaded from 4 pixels left of the block. With SegsAt, cols gives the left edge
  // at pixel 0 and cols + 4 gives the inner edge at pixel 4.
  __m128i rows[16], cols[16];
  for (int i = 0; i < 8; ++i) {
    rows[i] = Load16(u - 4 + i * stride);
    rows[8 + i] = Load16(v - 4 + i * stride);
  }
  Transpose16x16(rows, cols);
  Segs s;
  if (left) {
    SegsAt(cols, &s);
    FilterMbSegs(&s, mb_limit, interior, hev);
    PutSegs(s, cols);
  }
  if (inner) {
    SegsAt(cols + 4, &s);
    FilterInnerSegs(&s, sub_limit, interior, hev);
    PutSegs(s, cols + 4);
  }
  Transpose16x16(cols, rows);
  for (int i = 0; i < 8; ++i) {
    Store16(u - 4 + i * stride, rows[i]);
    Store16(v - 4 + i * stride, rows[8 + i]);
  }
}

// AVX2: luma and chroma edges of a macroblock at the same place share one
// 256-bit filter pass, luma in the low half and U and V in the high half;
// they have the same parameters. The lane-wise unpacks transpose both
// halves at once.
struct Segs256 {
  // The AVX2 counterpart of Segs: luma segments in the low 128 bits and U/V segments in the high
  // 128 bits.
  __m256i p3, p2, p1, p0, q0, q1, q2, q3;
};

DOVRIN_TARGET_AVX2 inline __m256i AbsDiff(__m256i a, __m256i b) {
  return _mm256_or_si256(_mm256_subs_epu8(a, b), _mm256_subs_epu8(b, a));
}
DOVRIN_TARGET_AVX2 inline __m256i LessEq(__m256i v, __m256i t) {
  return _mm256_cmpeq_epi8(_mm256_subs_epu8(v, t), _mm256_setzero_si256());
}
DOVRIN_TARGET_AVX2 inline __m256i FlipSign(__m256i v) {
  return _mm256_xor_si256(v, _mm256_set1_epi8(static_cast<char>(0x80)));
}
template <int N>
DOVRIN_TARGET_AVX2 inline __m256i SraBytes(__m256i x) {
  const __m256i lo = _mm256_srai_epi16(_mm256_unpacklo_epi8(x, x), 8 + N);
  const __m256i hi = _mm256_srai_epi16(_mm256_unpackhi_epi8(x, x), 8 + N);
  return _mm256_packs_epi16(lo, hi);
}
DOVRIN_TARGET_AVX2 inline __m256i NormalMask(const Segs256& s, int limit, int interior) {
  __m256i m = _mm256_max_epu8(AbsDiff(s.p3, s.p2), AbsDiff(s.p2, s.p1));
  m = _mm256_max_epu8(m, AbsDiff(s.p1, s.p0));
  m = _mm256_max_epu8(m, AbsDiff(s.q3, s.q2));
  m = _mm256_max_epu8(m, AbsDiff(s.q2, s.q1));
  m = _mm256_max_epu8(m, AbsDiff(s.q1, s.q0));
  const __m256i a = AbsDiff(s.p0, s.q0);
  const __m256i b = _mm256_and_si256(_mm256_srli_epi16(AbsDiff(s.p1, s.q1), 1), _mm256_set1_epi8(0x7f));
  const __m256i edge = LessEq(_mm256_adds_epu8(_mm256_adds_epu8(a, a), b),
                              _mm256_set1_epi8(static_cast<char>(limit)));
  return _mm256_and_si256(LessEq(m, _mm256_set1_epi8(static_cast<char>(interior))), edge);
}
DOVRIN_TARGET_AVX2 inline __m256i HevMask(const Segs256& s, int hev) {
  const __m256i m = _mm256_max_epu8(AbsDiff(s.p1, s.p0), AbsDiff(s.q1, s.q0));
  return _mm256_xor_si256(LessEq(m, _mm256_set1_epi8(static_cast<char>(hev))), _mm256_set1_epi8(-1));
}
DOVRIN_TARGET_AVX2 inline __m256i BaseValue(__m256i outer, __m256i ps0, __m256i qs0) {
  const __m256i d = _mm256_subs_epi8(qs0, ps0);
  return _mm256_adds_epi8(_mm256_adds_epi8(_mm256_adds_epi8(outer, d), d), d);
}
DOVRIN_TARGET_AVX2 inline __m256i ApplyCommon(__m256i a, __m256i* ps0, __m256i* qs0) {
  const __m256i f1 = SraBytes<3>(_mm256_adds_epi8(a, _mm256_set1_epi8(4)));
  const __m256i f2 = SraBytes<3>(_mm256_adds_epi8(a, _mm256_set1_epi8(3)));
  *qs0 = _mm256_subs_epi8(*qs0, f1);
  *ps0 = _mm256_adds_epi8(*ps0, f2);
  return f1;
}
DOVRIN_TARGET_AVX2 inline __m256i Tap(__m256i w, int k) {
  const __m256i kk = _mm256_set1_epi16(static_cast<int16_t>(k));
  const __m256i r = _mm256_set1_epi16(63);
  const __m256i lo = _mm256_srai_epi16(
      _mm256_add_epi16(_mm256_mullo_epi16(_mm256_srai_epi16(_mm256_unpacklo_epi8(w, w), 8), kk), r), 7);
  const __m256i hi = _mm256_srai_epi16(
      _mm256_add_epi16(_mm256_mullo_epi16(_mm256_srai_epi16(_mm256_unpackhi_epi8(w, w), 8), kk), r), 7);
  return _mm256_packs_epi16(lo, hi);
}
DOVRIN_TARGET_AVX2 void FilterMbSegs(Segs256* s, int limit, int interior, int hev) {
  const __m256i mask = NormalMask(*s, limit, interior);
  const __m256i hv = HevMask(*s, hev);
  __m256i ps2 = FlipSign(s->p2), ps1 = FlipSign(s->p1), ps0 = FlipSign(s->p0);
  __m256i qs0 = FlipSign(s->q0), qs1 = FlipSign(s->q1), qs2 = FlipSign(s->q2);
  const __m256i w = _mm256_and_si256(BaseValue(_mm256_subs_epi8(ps1, qs1), ps0, qs0), mask);
  ApplyCommon(_mm256_and_si256(w, hv), &ps0, &qs0);
  const __m256i wn = _mm256_andnot_si256(hv, w);
  __m256i a = Tap(wn, 27);
  qs0 = _mm256_subs_epi8(qs0, a);
  ps0 = _mm256_adds_epi8(ps0, a);
  a = Tap(wn, 18);
  qs1 = _mm256_subs_epi8(qs1, a);
  ps1 = _mm256_adds_epi8(ps1, a);
  a = Tap(wn, 9);
  qs2 = _mm256_subs_epi8(qs2, a);
  ps2 = _mm256_adds_epi8(ps2, a);
  s->p2 = FlipSign(ps2);
  s->p1 = FlipSign(ps1);
  s->p0 = FlipSign(ps0);
  s->q0 = FlipSign(qs0);
  s->q1 = FlipSign(qs1);
  s->q2 = FlipSign(qs2);
}
DOVRIN_TARGET_AVX2 void FilterInnerSegs(Segs256* s, int limit, int interior, int hev) {
  const __m256i mask = NormalMask(*s, limit, interior);
  const __m256i hv = HevMask(*s, hev);
  __m256i ps1 = FlipSign(s->p1), ps0 = FlipSign(s->p0);
  __m256i qs0 = FlipSign(s->q0), qs1 = FlipSign(s->q1);
  const __m256i outer = _mm256_and_si256(_mm256_subs_epi8(ps1, qs1), hv);
  const __m256i a = _mm256_and_si256(BaseValue(outer, ps0, qs0), mask);
  const __m256i f1 = ApplyCommon(a, &ps0, &qs0);
  const __m256i u = _mm256_andnot_si256(hv, SraBytes<1>(_mm256_adds_epi8(f1, _mm256_set1_epi8(1))));
  qs1 = _mm256_subs_epi8(qs1, u);
  ps1 = _mm256_adds_epi8(ps1, u);
  s->p1 = FlipSign(ps1);
  s->p0 = FlipSign(ps0);
  s->q0 = FlipSign(qs0);
  s->q1 = FlipSign(qs1);
}

DOVRIN_TARGET_AVX2 inline __m256i Pair(__m128i lo, __m128i hi) {
  // lo goes to the low 128 bits and hi to the high 128 bits. Split below undoes this.
  return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
}
DOVRIN_TARGET_AVX2 inline void Join(const Segs& lo, const Segs& hi, Segs256* s) {
  s->p3 = Pair(lo.p3, hi.p3);
  s->p2 = Pair(lo.p2, hi.p2);
  s->p1 = Pair(lo.p1, hi.p1);
  s->p0 = Pair(lo.p0, hi.p0);
  s->q0 = Pair(lo.q0, hi.q0);
  s->q1 = Pair(lo.q1, hi.q1);
  s->q2 = Pair(lo.q2, hi.q2);
  s->q3 = Pair(lo.q3, hi.q3);
}
DOVRIN_TARGET_AVX2 inline void Split(const Segs256& s, Segs* lo, Segs* hi) {
  lo->p3 = _mm256_castsi256_si128(s.p3);
  lo->p2 = _mm256_castsi256_si128(s.p2);
  lo->p1 = _mm256_castsi256_si128(s.p1);
  lo->p0 = _mm256_castsi256_si128(s.p0);
  lo->q0 = _mm256_castsi256_si128(s.q0);
  lo->q1 = _mm256_castsi256_si128(s.q1);
  lo->q2 = _mm256_castsi256_si128(s.q2);
  lo->q3 = _mm256_castsi256_si128(s.q3);
  hi->p3 = _mm256_extracti128_si256(s.p3, 1);
  hi->p2 = _mm256_extracti128_si256(s.p2, 1);
  hi->p1 = _mm256_extracti128_si256(s.p1, 1);
  hi->p0 = _mm256_extracti128_si256(s.p0, 1);
  hi->q0 = _mm256_extracti128_si256(s.q0, 1);
  hi->q1 = _mm256_extracti128_si256(s.q1, 1);
  hi->q2 = _mm256_extracti128_si256(s.q2, 1);
  hi->q3 = _mm256_extracti128_si256(s.q3, 1);
}

// One filter pass over a luma and a chroma edge set: `luma` and `chroma`
// in, filtered out.
template <bool kMacroblock>
DOVRIN_TARGET_AVX2 inline void FilterPair(Segs* luma, Segs* chroma, int limit, int interior, int hev) {
  Segs256 s;
  Join(*luma, *chroma, &s);
  // kMacroblock is a template constant, so each instance compiles just one of the two filters.
  if (kMacroblock) {
    FilterMbSegs(&s, limit, interior, hev);
  } else {
    FilterInnerSegs(&s, limit, interior, hev);
  }
  Split(s, luma, chroma);
}

// Edges are filtered in the same order as NormalMb: left edge, inner vertical edges, top edge,
// then inner horizontal edges. The order matters because the horizontal passes read pixels the
// vertical passes have already changed.
DOVRIN_TARGET_AVX2 void NormalMbAvx2(uint8_t* y, uint8_t* u, uint8_t* v, int ys, int uvs,
                                     int edges, int mb_limit, int sub_limit, int interior,
                                     int hev) {
  uint8_t* luma_rows[16];
  uint8_t* chroma_rows[16];
  Segs luma, chroma;
  if (edges & kLeftEdge) {
    RowsOf(y, ys, luma_rows);
    RowsOfUv(u, v, uvs, chroma_rows);
    LoadColumns(luma_rows, &luma);
    LoadColumns(chroma_rows, &chroma);
    FilterPair<true>(&luma, &chroma, mb_limit, interior, hev);
    StoreColumns(luma_rows, luma);
    StoreColumns(chroma_rows, chroma);
  }
  if (edges & kInnerEdges) {
    __m128i rows[16], cols[16];
    for (int i = 0; i < 16; ++i) rows[i] = Load16(y + i * ys);
    Transpose16x16(rows, cols);
    // The pointers start at u and v, 4 pixels left of the chroma inner edge. The luma columns
    // begin at pixel 0, so both halves filter the edge at pixel 4.
    RowsOfUv(u + 4, v + 4, uvs, chroma_rows);
    LoadColumns(chroma_rows, &chroma);
    SegsAt(cols, &luma);
    FilterPair<false>(&luma, &chroma, sub_limit, interior, hev);
    PutSegs(luma, cols);
    StoreColumns(chroma_rows, chroma);
    // Chroma has no edge at 8 or 12, so the luma edges at columns 8 and 12 use the 128-bit filter
    // alone.
    for (int k = 4; k < 12; k += 4) {
      SegsAt(cols + k, &luma);
      FilterInnerSegs(&luma, sub_limit, interior, hev);
      PutSegs(luma, cols + k);
    }
    Transpose16x16(cols, rows);
    for (int i = 0; i < 16; ++i) Store16(y + i * ys, rows[i]);
  }
  if (edges & kTopEdge) {
    LoadRows(y, ys, &luma);
    LoadRowsUv(u, v, uvs, &chroma);
    FilterPair<true>(&luma, &chroma, mb_limit, interior, hev);
    StoreRows(y, ys, luma);
    StoreRowsUv(u, v, uvs, chroma);
  }
  if (edges & kInnerEdges) {
    uint8_t* y4 = y + 4 * ys;
    uint8_t* u4 = u + 4 * uvs;
    uint8_t* v4 = v + 4 * uvs;
    LoadRows(y4, ys, &luma);
    LoadRowsUv(u4, v4, uvs, &chroma);
    FilterPair<false>(&luma, &chroma, sub_limit, interior, hev);
    StoreRows(y4, ys, luma);
    StoreRowsUv(u4, v4, uvs, chroma);
    // The luma inner edges at rows 8 and 12 have no chroma partner and go through the SSE2 kernel.
    InnerH16Sse2(y + 8 * ys, ys, sub_limit, interior, hev);
    InnerH16Sse2(y + 12 * ys, ys, sub_limit, interior, hev);
  }
}
#endif  // __SSE2__

// Every edge of a macroblock from the single-edge kernels of one level.
template <auto kMbV16, auto kInnerV16All, auto kNormalV8All, auto kMbH16, auto kMbH8,
          auto kInnerH16, auto kInnerH8>
void NormalMb(uint8_t* y, uint8_t* u, uint8_t* v, int ys, int uvs, int edges, int mb_limit,
              int sub_limit, int interior, int hev) {
  // All vertical edges are filtered before the horizontal ones. Chroma vertical edges go through
  // one call whenever the left edge or the inner edges are requested.
  const bool left = edges & kLeftEdge, top = edges & kTopEdge, inner = edges & kInnerEdges;
  if (left) kMbV16(y, ys, mb_limit, interior, hev);
  if (inner) kInnerV16All(y, ys, sub_limit, interior, hev);
  if (left || inner) kNormalV8All(u, v, uvs, left, inner, mb_limit, sub_limit, interior, hev);
  if (top) {
    kMbH16(y, ys, mb_limit, interior, hev);
    kMbH8(u, v, uvs, mb_limit, interior, hev);
  }
  if (inner) {
    // Luma inner horizontal edges are at rows 4, 8 and 12. Chroma has only row 4.
    for (int k = 4; k < 16; k += 4) kInnerH16(y + k * ys, ys, sub_limit, interior, hev);
    kInnerH8(u + 4 * uvs, v + 4 * uvs, uvs, sub_limit, interior, hev);
  }
}

// Fills every loop-filter entry of dsp with the portable kernels.
void InitScalarLoopFilter(Dsp* dsp) {
  dsp->simple_h16 = SimpleH16;
  dsp->simple_v16 = SimpleV16;
  dsp->mb_h16 = MbH16;
  dsp->mb_v16 = MbV16;
  dsp->inner_h16 = InnerH16;
  dsp->inner_v16 = InnerV16;
  dsp->mb_h8 = MbH8;
  dsp->mb_v8 = MbV8;
  dsp->inner_h8 = InnerH8;
  dsp->inner_v8 = InnerV8;
  dsp->inner_v16_all = InnerV16All;
  dsp->normal_v8_all = NormalV8All;
  dsp->normal_mb = NormalMb<MbV16, InnerV16All, NormalV8All, MbH16, MbH8, InnerH16, InnerH8>;
}

#if defined(__SSE2__)
// Fills the same entries with the SSE2 kernels. normal_mb is the shared template built from them.
void InitSse2LoopFilter(Dsp* dsp) {
  dsp->simple_h16 = SimpleH16Sse2;
  dsp->simple_v16 = SimpleV16Sse2;
  dsp->mb_h16 = MbH16Sse2;
  dsp->mb_v16 = MbV16Sse2;
  dsp->inner_h16 = InnerH16Sse2;
  dsp->inner_v16 = InnerV16Sse2;
  dsp->mb_h8 = MbH8Sse2;
  dsp->mb_v8 = MbV8Sse2;
  dsp->inner_h8 = InnerH8Sse2;
  dsp->inner_v8 = InnerV8Sse2;
  dsp->inner_v16_all = InnerV16AllSse2;
  dsp->normal_v8_all = NormalV8AllSse2;
  dsp->normal_mb = NormalMb<MbV16Sse2, InnerV16AllSse2, NormalV8AllSse2, MbH16Sse2, MbH8Sse2,
                            InnerH16Sse2, InnerH8Sse2>;
}
#endif
}  // namespace

// The kAvx2 case replaces only normal_mb, so every other entry keeps whatever dsp already holds.
// An unlisted level changes nothing.
void InitLoopFilter(SimdLevel level, Dsp* dsp) {
  switch (level) {
    case SimdLevel::kScalar:
      InitScalarLoopFilter(dsp);
      break;
#if defined(__SSE2__)
    case SimdLevel::kSse2:
      InitSse2LoopFilter(dsp);
      break;
    case SimdLevel::kAvx2:
      dsp->normal_mb = NormalMbAvx2;
      break;
#endif
    default:
      break;
  }
}

}  // namespace dovrin::vp8
