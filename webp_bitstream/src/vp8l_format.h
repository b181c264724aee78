// Constants and tables of the lossless format that its decoder and encoder
// must agree on: alphabet sizes, the code-length code order, the short
// distance codes and the colour-cache hash.
#ifndef DOVRIN_VP8L_FORMAT_H_
#define DOVRIN_VP8L_FORMAT_H_

#include <cstdint>

namespace dovrin {

// First byte of every lossless stream; the 5-byte header follows it.
constexpr uint8_t kLosslessSignature = 0x2F;

constexpr int kMaxCodeLength = 15;
constexpr int kNumLengthCodes = 24;
constexpr int kNumDistanceCodes = 40;
constexpr int kNumLiteralCodes = 256;
constexpr int kMaxCacheBits = 11;
constexpr int kMaxGreenAlphabet = kNumLiteralCodes + kNumLengthCodes + (1 << kMaxCacheBits);
static_assert(kMaxGreenAlphabet == 2328);

// Code lengths are themselves sent with a prefix code over 19 symbols whose
// lengths (at most 7) come in this order.
constexpr int kCodeLengthCodes = 19;
constexpr int kMaxCodeLengthCodeLength = 7;
constexpr uint8_t kCodeLengthOrder[kCodeLengthCodes] = {17, 18, 0, 1,  2,  3,  4,  5,  16, 6,
                                                        7,  8,  9, 10, 11, 12, 13, 14, 15};

constexpr uint32_t kColorCacheMultiplier = 0x1E35A7BDu;

// (xi, yi) of the 120 short distance codes: xi pixels to the left, yi rows
// up; the distance is xi + yi * width.
constexpr int kCodeToPlaneCodes = 120;
constexpr int8_t kDistanceMap[kCodeToPlaneCodes][2] = {
    {0, 1},  {1, 0},  {1, 1},  {-1, 1}, {0, 2},  {2, 0},  {1, 2},  {-1, 2}, {2, 1},  {-2, 1},
    {2, 2},  {-2, 2}, {0, 3},  {3, 0},  {1, 3},  {-1, 3}, {3, 1},  {-3, 1}, {2, 3},  {-2, 3},
    {3, 2},  {-3, 2}, {0, 4},  {4, 0},  {1, 4},  {-1, 4}, {4, 1},  {-4, 1}, {3, 3},  {-3, 3},
    {2, 4},  {-2, 4}, {4, 2},  {-4, 2}, {0, 5},  {3, 4},  {-3, 4}, {4, 3},  {-4, 3}, {5, 0},
    {1, 5},  {-1, 5}, {5, 1},  {-5, 1}, {2, 5},  {-2, 5}, {5, 2},  {-5, 2}, {4, 4},  {-4, 4},
    {3, 5},  {-3, 5}, {5, 3},  {-5, 3}, {0, 6},  {6, 0},  {1, 6},  {-1, 6}, {6, 1},  {-6, 1},
    {2, 6},  {-2, 6}, {6, 2},  {-6, 2}, {4, 5},  {-4, 5}, {5, 4},  {-5, 4}, {3, 6},  {-3, 6},
    {6, 3},  {-6, 3}, {0, 7},  {7, 0},  {1, 7},  {-1, 7}, {5, 5},  {-5, 5}, {7, 1},  {-7, 1},
    {4, 6},  {-4, 6}, {6, 4},  {-6, 4}, {2, 7},  {-2, 7}, {7, 2},  {-7, 2}, {3, 7},  {-3, 7},
    {7, 3},  {-7, 3}, {5, 6},  {-5, 6}, {6, 5},  {-6, 5}, {8, 0},  {4, 7},  {-4, 7}, {7, 4},
    {-7, 4}, {8, 1},  {8, 2},  {6, 6},  {-6, 6}, {8, 3},  {5, 7},  {-5, 7}, {7, 5},  {-7, 5},
    {8, 4},  {6, 7},  {-6, 7}, {7, 6},  {-7, 6}, {8, 5},  {7, 7},  {-7, 7}, {8, 6},  {8, 7}};

}  // namespace dovrin

#endif  // DOVRIN_VP8L_FORMAT_H_
