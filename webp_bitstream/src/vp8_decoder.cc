// The lossy decoder's frame pipeline: parse and reconstruct one macroblock
// row at a time, then loop-filter the row above it and hand its finished
// pixel rows to the output stage.
//
// Filtering row r changes only rows r and r - 1, while predicting row r + 1
// reads only row r's bottom pixel row and the rows above are never read
// again, so row r can be filtered as soon as row r + 1 is reconstructed.
//
// With ThreadedDecode this thread parses (modes and tokens, the part that
// cannot be spread) into a ring of kRingRows rows of macroblock data and
// coefficients, and a helper thread filters and converts. Reconstruction
// (prediction and inverse transforms) goes to whichever thread is free:
// the parser takes the next row when the helper is busy, the helper when it
// would otherwise wait. Rows are reconstructed strictly in order and never
// by both threads at once; one mutex hands the pixels over, so the split
// adapts to content where parsing or the pixel work dominates. A ring slot
// is reused once its row is reconstructed.
//
// The planes are a window of kWindowRows macroblock rows, not the whole
// frame, which keeps the working set in cache and the memory small for
// large pictures. When reconstruction has filled the window, the last
// three rows slide to the top: the output still reads the lower half of
// the first, the filter changes its bottom pixel rows and the second's, and
// prediction reads the third.
#include <pthread.h>

#include <cstdlib>
#include <cstring>

#include "vp8_decoder.h"
#include "vp8_dsp.h"
#include "vp8_output.h"

namespace dovrin {
namespace vp8 {
namespace {

// Owns one malloc'd block.
class Buffer {
 public:
  Buffer() = default;
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  ~Buffer() { std::free(ptr_); }
  bool Allocate(size_t count, size_t size) {
    size_t bytes;
    if (__builtin_mul_overflow(count, size, &bytes)) return false;
    ptr_ = static_cast<uint8_t*>(std::malloc(bytes == 0 ? 1 : bytes));
    return ptr_ != nullptr;
  }
  uint8_t* get() const { return ptr_; }

 private:
  uint8_t* ptr_ = nullptr;
};

// Borders of the planes: one row above (127) and 16 columns on the left, the
// last of which is column -1 (129). The stride keeps rows 16-byte aligned.
constexpr int kLeftBorder = 16;

// Macroblock rows in the plane window; at least 6 so that the three rows
// that slide never overlap their destination.
constexpr int kWindowRows = 16;
constexpr int kSlideRows = 3;
static_assert(kWindowRows >= 2 * kSlideRows);

// Parsed rows the threaded decode keeps ahead of reconstruction.
constexpr int kRingRows = 4;

struct Pipeline {
  Decoder dec;
  Planes planes;
  const Dsp* dsp = nullptr;
  MbInfo* mb_info = nullptr;  // mbw * mbh
  OutputStage* output = nullptr;

  int window_rows = 0;  // macroblock rows the window holds

  // Threading: the ring (kRingRows slots of mbw macroblocks; coefficients
  // zero except while a row is in flight) and, under `mutex`, the progress
  // of each stage: rows parsed, reconstructed (one more in progress when
  // `reconstructing`), filtered and output (`rows_finished`).
  MbData* ring_mbs = nullptr;
  MbCoeffs* ring_coeffs = nullptr;
  pthread_mutex_t mutex;
  pthread_cond_t cond;
  int rows_parsed = 0;
  bool parse_stopped = false;
  int rows_reconstructed = 0;
  bool reconstructing = false;
  int rows_finished = 0;
  bool helper_waiting = false;
};

bool SetUpPlane(Buffer* buf, int width, int height, uint8_t** origin, int* stride) {
  const int s = ((width + kLeftBorder + 4 + 15) / 16) * 16;
  if (!buf->Allocate(static_cast<size_t>(height) + 1, static_cast<size_t>(s))) return false;
  uint8_t* base = buf->get();
  std::memset(base, 127, s);  // row -1, including the corner and above-right
  for (int r = 0; r < height; ++r) {
    base[static_cast<size_t>(r + 1) * s + kLeftBorder - 1] = 129;  // column -1
  }
  *origin = base + s + kLeftBorder;
  *stride = s;
  return true;
}

void Reconstruct(Pipeline* pl, int mbx, int mby, const MbData& mb, MbCoeffs* coeffs) {
  const Dsp& dsp = *pl->dsp;
  const Planes& p = pl->planes;
  const int ys = p.y_stride;
  uint8_t* y = p.Luma(16 * mby) + 16 * mbx;
  int16_t* c = coeffs->c;
  const uint32_t nz = mb.nz;
  const uint32_t dc = mb.dc_only;
  // Adds block b's residue and clears the coefficients it used.
  auto add = [&](int b, uint8_t* dst, int stride) {
    if (!(nz & (1u << b))) return;
    int16_t* blk = c + 16 * b;
    if (dc & (1u << b)) {
      dsp.idct_add_dc(blk, dst, stride);
      blk[0] = 0;
    } else {
      dsp.idct_add(blk, dst, stride);
      std::memset(blk, 0, 16 * sizeof(int16_t));
    }
  };
  if (mb.ymode != kBPred) {
    dsp.predict_luma16(y, ys, mb.ymode, mby > 0, mbx > 0);
    for (int r = 0; r < 4; ++r) {
      const uint32_t row_nz = (nz >> (4 * r)) & 0xf;
      if (row_nz == 0) continue;
      uint8_t* dst = y + 4 * r * ys;
      if (((dc >> (4 * r)) & 0xf) == 0xf) {
        // A row of blocks with only DCs, common after the Y2 transform.
        int16_t* blk = c + 64 * r;
        dsp.idct_add_dc4(blk, dst, ys);
        blk[0] = blk[16] = blk[32] = blk[48] = 0;
        continue;
      }
      for (int b = 4 * r; b < 4 * r + 4; ++b) add(b, dst + 4 * (b & 3), ys);
    }
  } else {
    // Above-right pixels of the macroblock, shared by sub-blocks 3, 7, 11
    // and 15: row -1 in the top row, the last pixel of the row above for
    // the rightmost macroblock, otherwise the above-right macroblock.
    uint8_t ar[4];
    if (mby == 0) {
      std::memset(ar, 127, 4);
    } else if (mbx == pl->dec.mbw - 1) {
      std::memset(ar, y[-ys + 15], 4);
    } else {
      std::memcpy(ar, y - ys + 16, 4);
    }
    for (int b = 0; b < 16; ++b) {
      const int r = b >> 2, col = b & 3;
      uint8_t* d = y + 4 * r * ys + 4 * col;
      // The edge pixels with L[3] repeated before them and A[7] after
      // them, as predict_sub4 wants.
      uint8_t edge[16];
      uint8_t* e = edge + 1;
      e[0] = d[3 * ys - 1];
      e[1] = d[2 * ys - 1];
      e[2] = d[ys - 1];
      e[3] = d[-1];
      e[4] = d[-ys - 1];
      std::memcpy(e + 5, d - ys, 4);
      std::memcpy(e + 9, col < 3 ? d - ys + 4 : ar, 4);
      e[-1] = e[0];
      e[13] = e[12];
      e[14] = 0;
      dsp.predict_sub4(d, ys, mb.bmodes[b], e);
      add(b, d, ys);
    }
  }
  const int uvs = p.uv_stride;
  uint8_t* u = p.Cb(8 * mby) + 8 * mbx;
  uint8_t* v = p.Cr(8 * mby) + 8 * mbx;
  dsp.predict_chroma8(u, v, uvs, mb.uvmode, mby > 0, mbx > 0);
  if (nz & 0xff0000) {
    for (int k = 0; k < 4; ++k) {
      const int off = 4 * (k & 1) + (k >> 1) * 4 * uvs;
      add(16 + k, u + off, uvs);
      add(20 + k, v + off, uvs);
    }
  }
}

void FilterRow(Pipeline* pl, int mby) {
  const Decoder& dec = pl->dec;
  if (dec.hdr.filter_level == 0) return;
  const Dsp& dsp = *pl->dsp;
  const Planes& p = pl->planes;
  const int ys = p.y_stride, uvs = p.uv_stride;
  const MbInfo* info = pl->mb_info + static_cast<size_t>(mby) * dec.mbw;
  for (int mbx = 0; mbx < dec.mbw; ++mbx) {
    const FilterParams& f = dec.filter_params[info[mbx].filter];
    if (f.level == 0) continue;
    const bool inner = info[mbx].inner;
    uint8_t* y = p.Luma(16 * mby) + 16 * mbx;
    if (dec.hdr.simple_filter) {
      if (mbx > 0) dsp.simple_v16(y, ys, f.mb_limit);
      if (inner) {
        for (int k = 4; k < 16; k += 4) dsp.simple_v16(y + k, ys, f.sub_limit);
      }
      if (mby > 0) dsp.simple_h16(y, ys, f.mb_limit);
      if (inner) {
        for (int k = 4; k < 16; k += 4) dsp.simple_h16(y + k * ys, ys, f.sub_limit);
      }
      continue;
    }
    const int edges = (mbx > 0 ? kLeftEdge : 0) | (mby > 0 ? kTopEdge : 0) | (inner ? kInnerEdges : 0);
    if (edges == 0) continue;
    dsp.normal_mb(y, p.Cb(8 * mby) + 8 * mbx, p.Cr(8 * mby) + 8 * mbx, ys, uvs, edges, f.mb_limit,
                  f.sub_limit, f.interior, f.hev);
  }
}

void FinishRow(Pipeline* pl, int mby) {
  FilterRow(pl, mby);
  const int last = pl->dec.mbh - 1;
  // The next row's top-edge filter still changes this row's bottom three
  // pixel rows, and the smooth upsampling of a luma row may need the chroma
  // row below it; 16 * mby + 8 luma rows are final in every respect.
  const int ready = mby == last ? pl->dec.info.height : 16 * mby + 8;
  pl->output->EmitRows(pl->planes, ready);
}

// A token partition or the first partition whose decisions read past its
// end means the data was cut short. The test is the strict one: the next
// decision's 8 bits must lie inside the partition. Encoders pad their
// partitions, so complete frames pass it.
bool Overran(const BoolDecoder& br) { return br.BitsConsumed() + 8 > 8 * static_cast<uint64_t>(br.size()); }

// Macroblock row `mby` from its parsed data: mbs[mbx] and coeffs[mbx],
// whose blocks go back to zero.
void ReconstructRow(Pipeline* pl, int mby, const MbData* mbs, MbCoeffs* coeffs) {
  for (int mbx = 0; mbx < pl->dec.mbw; ++mbx) Reconstruct(pl, mbx, mby, mbs[mbx], &coeffs[mbx]);
}

// What the loop filter needs of a parsed macroblock.
inline MbInfo FilterInfo(const MbData& mb) {
  const bool bpred = mb.ymode == kBPred;
  return MbInfo{static_cast<uint8_t>(mb.segment * 2 + (bpred ? 1 : 0)),
                static_cast<uint8_t>(bpred || mb.has_coeffs)};
}

void SlideWindow(Pipeline* pl, int mby);

// After row `mby` is reconstructed: filter and output the row above, and
// slide the window when the row filled it.
void AfterRow(Pipeline* pl, int mby) {
  if (mby > 0) FinishRow(pl, mby - 1);
  if (mby - pl->planes.first_mb_row == pl->window_rows - 1 && mby + 1 < pl->dec.mbh) {
    SlideWindow(pl, mby);
  }
}

// --- threaded decode: every function below runs with pl->mutex held ---

// The next row may be reconstructed now: it is parsed, nobody works on it
// and it fits the window.
bool CanReconstruct(const Pipeline& pl) {
  const int r = pl.rows_reconstructed;
  return !pl.reconstructing && r < pl.rows_parsed && r - pl.planes.first_mb_row < pl.window_rows;
}

// Reconstructs the next row (CanReconstruct must hold), without the mutex
// while it works.
void ReconstructNext(Pipeline* pl) {
  const int r = pl->rows_reconstructed;
  pl->reconstructing = true;
  pthread_mutex_unlock(&pl->mutex);
  const size_t slot = static_cast<size_t>(r % kRingRows) * pl->dec.mbw;
  ReconstructRow(pl, r, pl->ring_mbs + slot, pl->ring_coeffs + slot);
  pthread_mutex_lock(&pl->mutex);
  pl->reconstructing = false;
  pl->rows_reconstructed = r + 1;
  pthread_cond_broadcast(&pl->cond);
}

// The helper: filter and output each row once the row below is
// reconstructed (the last once all are), slide the window when it is full
// and the rows leaving it are done, and reconstruct when nothing else waits.
void* HelperMain(void* arg) {
  Pipeline* pl = static_cast<Pipeline*>(arg);
  const int mbh = pl->dec.mbh;
  pthread_mutex_lock(&pl->mutex);
  for (;;) {
    const int done = pl->rows_reconstructed, f = pl->rows_finished;
    if (f < mbh && (f + 1 < done || done == mbh)) {
      pthread_mutex_unlock(&pl->mutex);
      FinishRow(pl, f);
      pthread_mutex_lock(&pl->mutex);
      pl->rows_finished = f + 1;
      continue;
    }
    if (!pl->reconstructing && done < mbh && done - pl->planes.first_mb_row == pl->window_rows &&
        f >= done - 2) {
      // Under the mutex, so that the parser sees the window move at once.
      SlideWindow(pl, done - 1);
      pthread_cond_broadcast(&pl->cond);
      continue;
    }
    if (CanReconstruct(*pl)) {
      ReconstructNext(pl);
      continue;
    }
    if (f == mbh) break;
    // A parse that stopped early leaves rows that will never come.
    if (pl->parse_stopped && !pl->reconstructing && done == pl->rows_parsed) break;
    pl->helper_waiting = true;
    pthread_cond_wait(&pl->cond, &pl->mutex);
    pl->helper_waiting = false;
  }
  pthread_mutex_unlock(&pl->mutex);
  return nullptr;
}

// Moves the window's last three macroblock rows to its top. Called when row
// `mby` filled the window and every row above mby - 1 is filtered, while
// no row is being reconstructed.
void SlideWindow(Pipeline* pl, int mby) {
  Planes& p = pl->planes;
  const int keep_from = pl->window_rows - kSlideRows;
  // Whole rows, borders included; the regions cannot overlap.
  auto slide = [keep_from](uint8_t* origin, int stride, int mb_height) {
    uint8_t* top = origin - kLeftBorder;
    const size_t row_bytes = static_cast<size_t>(mb_height) * static_cast<size_t>(stride);
    std::memcpy(top, top + keep_from * row_bytes, kSlideRows * row_bytes);
  };
  slide(p.y, p.y_stride, 16);
  slide(p.u, p.uv_stride, 8);
  slide(p.v, p.uv_stride, 8);
  p.first_mb_row = mby - (kSlideRows - 1);
}

Status DecodeFrame(Bytes data, const ImageHeader& header, const OutputTarget& out, Bytes alpha) {
  Status s = CheckTarget(out, header);
  if (s != BitstreamOk) return s;
  Pipeline pl;
  Decoder& dec = pl.dec;
  dec.info = header;
  const int width = dec.info.width, height = dec.info.height;
  dec.mbw = (width + 15) / 16;
  dec.mbh = (height + 15) / 16;

  pl.dsp = &GetDsp();
  OutputStage output;
  s = output.Init(out, width, height, alpha, pl.dsp);
  if (s != BitstreamOk) return s;
  pl.output = &output;

  s = ParseFrameHeader(data, &dec);
  if (s != BitstreamOk) return s;

  Buffer ybuf, ubuf, vbuf, ctx, info;
  pl.window_rows = dec.mbh < kWindowRows ? dec.mbh : kWindowRows;
  const int rows = pl.window_rows;
  if (!SetUpPlane(&ybuf, 16 * dec.mbw, 16 * rows, &pl.planes.y, &pl.planes.y_stride) ||
      !SetUpPlane(&ubuf, 8 * dec.mbw, 8 * rows, &pl.planes.u, &pl.planes.uv_stride) ||
      !SetUpPlane(&vbuf, 8 * dec.mbw, 8 * rows, &pl.planes.v, &pl.planes.uv_stride) ||
      !ctx.Allocate(static_cast<size_t>(dec.mbw), 13) ||
      !info.Allocate(static_cast<size_t>(dec.mbw) * dec.mbh, sizeof(MbInfo))) {
    return BitstreamNoMemory;
  }
  pl.planes.width = width;
  pl.planes.height = height;
  dec.above_bmodes = ctx.get();
  dec.above_nz = ctx.get() + 4 * dec.mbw;
  std::memset(ctx.get(), 0, static_cast<size_t>(dec.mbw) * 13);
  pl.mb_info = reinterpret_cast<MbInfo*>(info.get());

  Buffer ring_mbs, ring_coeffs;
  bool threaded = false;
  pthread_t helper;
  if (out.threaded && dec.mbh >= 3) {
    const size_t slots = static_cast<size_t>(kRingRows) * dec.mbw;
    if (!ring_mbs.Allocate(slots, sizeof(MbData)) ||
        !ring_coeffs.Allocate(slots, sizeof(MbCoeffs))) {
      return BitstreamNoMemory;
    }
    std::memset(ring_coeffs.get(), 0, slots * sizeof(MbCoeffs));
    pl.ring_mbs = reinterpret_cast<MbData*>(ring_mbs.get());
    pl.ring_coeffs = reinterpret_cast<MbCoeffs*>(ring_coeffs.get());
    pthread_mutex_init(&pl.mutex, nullptr);
    pthread_cond_init(&pl.cond, nullptr);
    // Without a thread the decode simply runs on this one.
    threaded = pthread_create(&helper, nullptr, HelperMain, &pl) == 0;
    if (!threaded) {
      pthread_cond_destroy(&pl.cond);
      pthread_mutex_destroy(&pl.mutex);
    }
  }

  MbCoeffs coeffs;
  std::memset(&coeffs, 0, sizeof(coeffs));
  Status result = BitstreamOk;
  for (int mby = 0; mby < dec.mbh; ++mby) {
    std::memset(dec.left_bmodes, 0, sizeof(dec.left_bmodes));
    std::memset(dec.left_nz, 0, sizeof(dec.left_nz));
    BoolDecoder* tokens = &dec.parts[mby % dec.hdr.num_partitions];
    MbInfo* row_info = pl.mb_info + static_cast<size_t>(mby) * dec.mbw;
    if (threaded) {
      // Reconstruct while the helper is busy with the rows above, and until
      // this row's slot is free, its previous row reconstructed.
      pthread_mutex_lock(&pl.mutex);
      for (;;) {
        const bool slot_free = pl.rows_reconstructed > mby - kRingRows;
        if (CanReconstruct(pl) && (!slot_free || !pl.helper_waiting)) {
          ReconstructNext(&pl);
        } else if (slot_free) {
          break;
        } else {
          pthread_cond_wait(&pl.cond, &pl.mutex);
        }
      }
      pthread_mutex_unlock(&pl.mutex);
      const size_t slot = static_cast<size_t>(mby % kRingRows) * dec.mbw;
      MbData* mbs = pl.ring_mbs + slot;
      MbCoeffs* row_coeffs = pl.ring_coeffs + slot;
      for (int mbx = 0; mbx < dec.mbw; ++mbx) {
        ParseMacroblock(&dec, tokens, mbx, &mbs[mbx], &row_coeffs[mbx]);
        row_info[mbx] = FilterInfo(mbs[mbx]);
      }
    } else {
      for (int mbx = 0; mbx < dec.mbw; ++mbx) {
        MbData mb;
        ParseMacroblock(&dec, tokens, mbx, &mb, &coeffs);
        Reconstruct(&pl, mbx, mby, mb, &coeffs);
        row_info[mbx] = FilterInfo(mb);
      }
    }
    // Decisions only move forward, so a partition that has overrun now
    // stays overrun: stop early instead of decoding zeros.
    if (Overran(dec.first) || Overran(*tokens)) {
      result = BitstreamTruncated;
      break;
    }
    if (threaded) {
      pthread_mutex_lock(&pl.mutex);
      pl.rows_parsed = mby + 1;
      pthread_cond_broadcast(&pl.cond);
      pthread_mutex_unlock(&pl.mutex);
    } else {
      AfterRow(&pl, mby);
    }
  }
  if (threaded) {
    pthread_mutex_lock(&pl.mutex);
    pl.parse_stopped = true;
    pthread_cond_broadcast(&pl.cond);
    pthread_mutex_unlock(&pl.mutex);
    pthread_join(helper, nullptr);
    pthread_cond_destroy(&pl.cond);
    pthread_mutex_destroy(&pl.mutex);
  } else if (result == BitstreamOk) {
    FinishRow(&pl, dec.mbh - 1);
  }
  return result;
}

}  // namespace
}  // namespace vp8

Status DecodeVp8(Bytes frame, const ImageHeader& header, Bytes alpha, const OutputTarget& out) {
  return vp8::DecodeFrame(frame, header, out, alpha);
}

}  // namespace dovrin
