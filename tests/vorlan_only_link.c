/* Linked only against libvorlan: libdovrin must be found through
 * libvorlan's own run path. */
#include <stdio.h>

#include "webp_container.h"

int main(void) {
  static const unsigned char bytes[] = {'R', 'I', 'F', 'F', 0, 0, 0, 0};
  ByteSpan span = {bytes, sizeof bytes};
  int32_t progress = 0;
  DemuxHandle* demux = WebPDemuxInternal(&span, 0, &progress, ContainerApiLevel);
  WebPDemuxDelete(demux);
  printf("version %x, progress %d\n", (unsigned)WebPGetDemuxVersion(), (int)progress);
  return WebPGetDemuxVersion() == 0x010600 ? 0 : 1;
}
