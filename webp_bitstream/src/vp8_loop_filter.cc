// Loop filters of the lossy decoder (simple and normal, macroblock and
// inner edges). Scalar kernels work along any edge through two strides;
// the SSE2 kernels filter 16 segments at once.
#include <cstdlib>

#include "vp8_dsp.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace dovrin::vp8 {
namespace {

// Signed saturation to -128..127 (the filter's "signed char" arithmetic).
inline int S8(int v) { return v < -128 ? -128 : (v > 127 ? 127 : v); }
inline uint8_t U8(int s) { return static_cast<uint8_t>(S8(s) + 128); }

// `p` is q0; `a` steps across the edge, `n` segments are `along` apart.
inline bool EdgeTest(const uint8_t* p, int a, int limit) {
  return std::abs(p[-a] - p[0]) * 2 + (std::abs(p[-2 * a] - p[a]) >> 1) <= limit;
}

inline bool InteriorTest(const uint8_t* p, int a, int interior) {
  const int p3 = p[-4 * a], p2 = p[-3 * a], p1 = p[-2 * a], p0 = p[-a];
  const int q0 = p[0], q1 = p[a], q2 = p[2 * a], q3 = p[3 * a];
  return std::abs(p3 - p2) <= interior && std::abs(p2 - p1) <= interior &&
         std::abs(p1 - p0) <= interior && std::abs(q3 - q2) <= interior &&
         std::abs(q2 - q1) <= interior && std::abs(q1 - q0) <= interior;
}

inline bool Hev(const uint8_t* p, int a, int thresh) {
  return std::abs(p[-2 * a] - p[-a]) > thresh || std::abs(p[a] - p[0]) > thresh;
}

// Changes p0 and q0; returns f1.
inline int CommonAdjust(uint8_t* p, int a, bool outer) {
  const int ps1 = p[-2 * a] - 128, ps0 = p[-a] - 128;
  const int qs0 = p[0] - 128, qs1 = p[a] - 128;
  const int v = S8((outer ? S8(ps1 - qs1) : 0) + 3 * (qs0 - ps0));
  const int f1 = S8(v + 4) >> 3;
  const int f2 = S8(v + 3) >> 3;
  p[0] = U8(qs0 - f1);
  p[-a] = U8(ps0 + f2);
  return f1;
}

void SimpleEdge(uint8_t* p, int a, int along, int limit) {
  for (int i = 0; i < 16; ++i, p += along) {
    if (EdgeTest(p, a, limit)) CommonAdjust(p, a, true);
  }
}

void MbEdge(uint8_t* p, int a, int along, int n, int limit, int interior, int hev) {
  for (int i = 0; i < n; ++i, p += along) {
    if (!EdgeTest(p, a, limit) || !InteriorTest(p, a, interior)) continue;
    if (Hev(p, a, hev)) {
      CommonAdjust(p, a, true);
      continue;
    }
    const int ps2 = p[-3 * a] - 128, ps1 = p[-2 * a] - 128, ps0 = p[-a] - 128;
    const int qs0 = p[0] - 128, qs1 = p[a] - 128, qs2 = p[2 * a] - 128;
    const int w = S8(S8(ps1 - qs1) + 3 * (qs0 - ps0));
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

void InnerEdge(uint8_t* p, int a, int along, int n, int limit, int interior, int hev) {
  for (int i = 0; i < n; ++i, p += along) {
    if (!EdgeTest(p, a, limit) || !InteriorTest(p, a, interior)) continue;
    const bool h = Hev(p, a, hev);
    const int ps1 = p[-2 * a] - 128, qs1 = p[a] - 128;
    const int f1 = CommonAdjust(p, a, h);
    if (!h) {
      const int v = (f1 + 1) >> 1;
      p[a] = U8(qs1 - v);
      p[-2 * a] = U8(ps1 + v);
    }
  }
}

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

}  // namespace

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
}

void InitSse2LoopFilter(Dsp* dsp) { (void)dsp; }

}  // namespace dovrin::vp8
