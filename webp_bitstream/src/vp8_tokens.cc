// VP8 key frame: macroblock headers (first partition) and coefficient
// tokens (token partitions), with the neighbour contexts they depend on.
#include <cstring>

#include "vp8_decoder.h"
#include "vp8_dsp.h"
#include "vp8_tables.h"

namespace dovrin::vp8 {
namespace {

void ParseModes(Decoder* dec, int mbx, MbData* mb) {
  // A local copy of the decoder state can live in registers: the byte
  // stores below could otherwise alias it and force reloads.
  BoolDecoder br = dec->first;
  const FrameHeader& h = dec->hdr;
  mb->segment = h.update_map ? static_cast<uint8_t>(br.Tree(kSegmentTree, h.segment_probs)) : 0;
  mb->skip = h.use_skip ? br.Bit(h.skip_prob) != 0 : false;
  // Tree of kYModeTree written out: B_PRED is the first leaf.
  uint8_t* above = dec->above_bmodes + 4 * mbx;
  uint8_t* left = dec->left_bmodes;
  if (!br.Bit(kYModeProbs[0])) {
    mb->ymode = kBPred;
    uint8_t* modes = mb->bmodes;
    for (int b = 0; b < 16; ++b) {
      const int a = b < 4 ? above[b] : modes[b - 4];
      const int l = (b & 3) == 0 ? left[b >> 2] : modes[b - 1];
      modes[b] = static_cast<uint8_t>(br.Tree(kBModeTree, kBModeProbs[a][l]));
    }
    for (int c = 0; c < 4; ++c) above[c] = modes[12 + c];
    for (int r = 0; r < 4; ++r) left[r] = modes[4 * r + 3];
  } else {
    int ymode;
    if (!br.Bit(kYModeProbs[1])) {
      ymode = br.Bit(kYModeProbs[2]) ? kVPred : kDcPred;
    } else {
      ymode = br.Bit(kYModeProbs[3]) ? kTmPred : kHPred;
    }
    mb->ymode = static_cast<uint8_t>(ymode);
    // Neighbours see a 16x16 mode as its implied sub-block mode.
    const uint8_t implied = kImpliedBMode[ymode];
    std::memset(above, implied, 4);
    std::memset(left, implied, 4);
  }
  mb->uvmode = static_cast<uint8_t>(br.Tree(kUvModeTree, kUvModeProbs));
  dec->first = br;
}

// Magnitude of a token larger than ONE; the walk is at node 3 of the
// coefficient tree.
inline int ReadLargeValue(BoolDecoder* br, const uint8_t* p) {
  if (!br->Bit(p[3])) {
    if (!br->Bit(p[4])) return 2;
    return 3 + br->Bit(p[5]);
  }
  if (!br->Bit(p[6])) {
    if (!br->Bit(p[7])) return 5 + br->Bit(kCat1Probs[0]);
    return 7 + 2 * br->Bit(kCat2Probs[0]) + br->Bit(kCat2Probs[1]);
  }
  const uint8_t* cat;
  int n, base;
  if (!br->Bit(p[8])) {
    if (!br->Bit(p[9])) {
      cat = kCat3Probs; n = 3; base = 11;
    } else {
      cat = kCat4Probs; n = 4; base = 19;
    }
  } else if (!br->Bit(p[10])) {
    cat = kCat5Probs; n = 5; base = 35;
  } else {
    cat = kCat6Probs; n = 11; base = 67;
  }
  int extra = 0;
  for (int k = 0; k < n; ++k) extra = (extra << 1) | br->Bit(cat[k]);
  return base + extra;
}

// Reads one block's tokens starting at scan position `i` with first-token
// context `ctx`. Stores dequantised values in `out` (raster order). Returns
// the scan position after the last token read: equal to the start position
// when the first token was EOB ("no data"), 16 when the block ran to its end.
inline int ReadBlock(BoolDecoder* br, const uint8_t* const* probs, int i, int ctx,
                     const int dq[2], int16_t* out) {
  const uint8_t* p = probs[i] + ctx * 11;
  while (i < 16) {
    if (!br->Bit(p[0])) return i;  // EOB
    while (!br->Bit(p[1])) {       // ZERO: EOB cannot follow
      if (++i == 16) return 16;
      p = probs[i];                 // context 0
    }
    int v;
    int next_ctx;
    if (!br->Bit(p[2])) {
      v = 1;
      next_ctx = 1;
    } else {
      v = ReadLargeValue(br, p);
      next_ctx = 2;
    }
    if (br->Bit(128)) v = -v;
    // Products beyond 16 bits wrap, as the format's 16-bit storage does.
    out[kZigzag[i]] = static_cast<int16_t>(v * dq[i > 0]);
    ++i;
    p = probs[i] + next_ctx * 11;
  }
  return 16;
}

}  // namespace

void ParseMacroblock(Decoder* dec, BoolDecoder* token_decoder, int mbx, MbData* mb,
                     MbCoeffs* coeffs) {
  ParseModes(dec, mbx, mb);
  BoolDecoder br = *token_decoder;  // in registers, as in ParseModes
  BoolDecoder* tokens = &br;
  uint8_t* anz = dec->above_nz + 9 * mbx;
  uint8_t* lnz = dec->left_nz;
  mb->nz = 0;
  mb->dc_only = 0;
  mb->has_coeffs = false;
  const bool bpred = mb->ymode == kBPred;
  if (mb->skip) {
    std::memset(anz, 0, 8);
    std::memset(lnz, 0, 8);
    // An empty Y2 block still resets the Y2 context; B_PRED has none.
    if (!bpred) anz[8] = lnz[8] = 0;
    return;
  }
  const QuantFactors& q = dec->quant[mb->segment];
  int16_t* c = coeffs->c;
  bool any = false;
  uint32_t nz = 0, dc_only = 0;
  int first = 0;
  int ytype = 3;
  if (!bpred) {
    int16_t* y2 = c + 24 * 16;
    const int ctx = anz[8] + lnz[8];
    const int end = ReadBlock(tokens, dec->band_probs[1], 0, ctx, q.y2, y2);
    const uint8_t has = end > 0;
    anz[8] = lnz[8] = has;
    any |= has;
    first = 1;
    ytype = 0;
    if (has) {
      // Spread the Y2 block's inverse transform over the luma DCs.
      InverseWht(y2, c);
      std::memset(y2, 0, 16 * sizeof(int16_t));
      // Every luma block may now carry a DC.
      nz = 0xffff;
      dc_only = 0xffff;
    }
  }
  const int* yq = q.y1;
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      const int b = 4 * y + x;
      int16_t* out = c + 16 * b;
      const int ctx = anz[x] + lnz[y];
      const int end = ReadBlock(tokens, dec->band_probs[ytype], first, ctx, yq, out);
      const uint8_t has = end > first;
      anz[x] = lnz[y] = has;
      any |= has;
      // Without branches, which the data would mispredict: coefficients
      // past the DC make the block a full one; a lone DC read here (not
      // from Y2) makes it DC-only.
      const uint32_t ac = end > 1 ? 1u << b : 0;
      const uint32_t dc = end == 1 && first == 0 ? 1u << b : 0;
      nz |= ac | dc;
      dc_only = (dc_only & ~ac) | dc;
    }
  }
  for (int plane = 0; plane < 2; ++plane) {
    const int slot = 4 + 2 * plane;
    for (int k = 0; k < 4; ++k) {
      const int b = 16 + 4 * plane + k;
      int16_t* out = c + 16 * b;
      const int ctx = anz[slot + (k & 1)] + lnz[slot + (k >> 1)];
      const int end = ReadBlock(tokens, dec->band_probs[2], 0, ctx, q.uv, out);
      const uint8_t has = end > 0;
      anz[slot + (k & 1)] = lnz[slot + (k >> 1)] = has;
      any |= has;
      nz |= has ? 1u << b : 0;
      dc_only |= end == 1 ? 1u << b : 0;
    }
  }
  mb->nz = nz;
  mb->dc_only = dc_only;
  mb->has_coeffs = any;
  *token_decoder = br;
}

}  // namespace dovrin::vp8
