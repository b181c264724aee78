/*
 * Reports the demux library's version to C callers as one constant integer.
 */
#include "webp_container.h"

// A literal, so every call returns the same value.
extern "C" int WebPGetDemuxVersion(void) { return 0x010600; }
