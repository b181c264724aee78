// The demuxer on complete and partial inputs: the last byte picks the prefix
// length and partial mode; every frame and chunk is walked both ways and
// must lie inside the input.
#include <cstring>

#include "bitstream_decoder.h"
#include "fuzz_common.h"
#include "webp_container.h"

namespace {

bool Inside(const ByteSpan& span, const uint8_t* data, size_t size) {
  if (span.ByteCount == 0) return true;
  return span.Start >= data && span.ByteCount <= size &&
         static_cast<size_t>(span.Start - data) <= size - span.ByteCount;
}

void WalkChunks(const DemuxHandle* demux, const char* fourcc, const uint8_t* data,
                size_t size) {
  ChunkCursor chunk;
  if (!WebPDemuxGetChunk(demux, fourcc, 1, &chunk)) return;
  int forward = 1;
  do {
    FUZZ_CHECK(Inside(chunk.Payload, data, size));
    FUZZ_CHECK(chunk.Index == forward++);
  } while (WebPDemuxNextChunk(&chunk));
  while (WebPDemuxPrevChunk(&chunk)) FUZZ_CHECK(Inside(chunk.Payload, data, size));
  WebPDemuxReleaseChunkIterator(&chunk);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in{data, size};
  const uint8_t option = in.TakeOption();
  const int partial_ok = option & 1;
  // A prefix of the input, as if the rest had not arrived yet.
  size_t length = in.size;
  if (option & 2) length = in.size * (option >> 2) / 63;
  ByteSpan span{in.data, length};
  int32_t progress = 99, status = -1;
  DemuxHandle* demux =
      WebPDemuxWithStatusInternal(&span, partial_ok, &progress, &status, ContainerApiLevel);
  FUZZ_CHECK(progress >= ProgressFailed && progress <= ProgressComplete);
  // A handle comes with ContainerOk, a refusal with its reason: one of the
  // library's own or a status of the bitstream decoder.
  FUZZ_CHECK((demux != nullptr) == (status == ContainerOk));
  FUZZ_CHECK((status >= ContainerBadArgument && status <= ContainerInvalid) ||
             (status >= BitstreamOk && status < ContainerBadArgument));
  if (demux == nullptr) return 0;
  FUZZ_CHECK(progress != ProgressFailed);
  const uint32_t total = WebPDemuxGetI(demux, QueryFrameTotal);
  for (uint32_t q = QueryFlags; q <= QueryFrameTotal; ++q) (void)WebPDemuxGetI(demux, q);
  FrameCursor frame;
  if (WebPDemuxGetFrame(demux, 1, &frame)) {
    int seen = 0;
    do {
      ++seen;
      FUZZ_CHECK(Inside(frame.Payload, in.data, length));
      FUZZ_CHECK(frame.Index == seen);
    } while (WebPDemuxNextFrame(&frame));
    FUZZ_CHECK(static_cast<uint32_t>(seen) <= total);
    while (WebPDemuxPrevFrame(&frame)) FUZZ_CHECK(Inside(frame.Payload, in.data, length));
    WebPDemuxReleaseIterator(&frame);
  }
  if (WebPDemuxGetFrame(demux, 0, &frame)) FUZZ_CHECK(Inside(frame.Payload, in.data, length));
  WalkChunks(demux, "ICCP", in.data, length);
  WalkChunks(demux, "EXIF", in.data, length);
  WalkChunks(demux, "XMP ", in.data, length);
  WebPDemuxDelete(demux);
  return 0;
}
