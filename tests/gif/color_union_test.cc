// Colour-map union, translation and saved-image copies.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "fail_alloc.h"
#include "gif_codec.h"

namespace {

constexpr GifRgb kBlack{0, 0, 0};
constexpr GifRgb kRed{255, 0, 0};
constexpr GifRgb kGreen{0, 255, 0};
constexpr GifRgb kBlue{0, 0, 255};
constexpr GifRgb kYellow{255, 255, 0};

bool Same(const GifRgb& a, const GifRgb& b) {
  return a.Red == b.Red && a.Green == b.Green && a.Blue == b.Blue;
}

// Distinct non-black colours numbered from `first`.
GifRgb Numbered(int n) {
  // Red cycles through 1..250 and green rises by one every 250 steps, with blue fixed at 7. So n =
  // 0 gives (1,1,7), n = 249 gives (250,1,7) and n = 250 gives (1,2,7). Each n therefore gets its
  // own colour, and red is never 0, so none of these colours is black.
  return GifRgb{static_cast<GifByte>(1 + n % 250), static_cast<GifByte>(n / 250 + 1), 7};
}

// Owns a map built from `colors` and frees it on destruction. `map` may be null if the build
// fails, so callers assert on it before use.
struct Map {
  GifColorMap* map;
  explicit Map(const std::vector<GifRgb>& colors)
      : map(GifMakeMapObject(static_cast<int>(colors.size()), colors.data())) {}
  ~Map() { GifFreeMapObject(map); }
};

// Copies exactly EntryCount entries, so the result can be compared element by element with an
// expected vector.
std::vector<GifRgb> Colors(const GifColorMap* map) {
  return std::vector<GifRgb>(map->Entries, map->Entries + map->EntryCount);
}

// Every translation entry must name an entry of the merged map that holds
// the second map's colour.
void ExpectExactTranslation(const GifColorMap* merged, const GifColorMap* second,
                            const GifByte* translation) {
  for (int i = 0; i < second->EntryCount; ++i) {
    // The index is asserted in range before it is used to read merged->Entries. A bad translation
    // then fails the test instead of reading past the map.
    ASSERT_LT(translation[i], merged->EntryCount) << i;
    EXPECT_TRUE(Same(merged->Entries[translation[i]], second->Entries[i])) << "entry " << i;
  }
}

// One union scenario: both inputs, the expected merged entries in order, and the expected
// translation for each of the second map's entries.
struct UnionCase {
  const char* name;
  std::vector<GifRgb> first, second;
  std::vector<GifRgb> merged;  // empty: the union fails
  std::vector<GifByte> translation;
};

// In these cases, trailing black entries of the first map count as free slots, while a black
// placed before a real colour is kept as a colour.
std::vector<UnionCase> UnionCases() {
  std::vector<UnionCase> cases;
  const std::vector<GifRgb> four{kRed, kGreen, kBlue, kYellow};
  // Identical maps merge to the same map, with the identity translation.
  cases.push_back({"same four colours", four, four, four, {0, 1, 2, 3}});
  // The first map's two trailing blacks are free, so blue and yellow take slots 2 and 3.
  cases.push_back({"trailing black slots reused",
                   {kRed, kGreen, kBlack, kBlack},
                   {kBlue, kYellow},
                   {kRed, kGreen, kBlue, kYellow},
                   {2, 3}});
  // No padding is added: two shared colours give a two-entry map, with green mapping to 1 and red
  // to 0.
  cases.push_back({"same two colours shrink to two", {kRed, kGreen}, {kGreen, kRed}, {kRed, kGreen},
                   {1, 0}});
  // A black that only the first map's padding held gets one slot of its
  // own, shared by every such black of the second map.
  cases.push_back({"black only in padding",
                   {kRed, kBlack, kBlack, kBlack},
                   {kBlack, kBlue, kBlack, kBlack},
                   {kRed, kBlack, kBlue, kBlack},
                   {1, 2, 1, 1}});
  // Here black sits before red, so it is a real colour at index 0 and the second map's black maps
  // to it.
  cases.push_back({"black kept in the first map",
                   {kBlack, kRed},
                   {kRed, kBlack},
                   {kBlack, kRed},
                   {1, 0}});

  // `shared` starts at Numbered(127), so shared[0] equals a[127] and the rest are new colours.
  std::vector<GifRgb> full(256), a(128), b(128), shared(128);
  for (int i = 0; i < 256; ++i) full[i] = Numbered(i);
  for (int i = 0; i < 128; ++i) {
    a[i] = Numbered(i);
    b[i] = Numbered(128 + i);
    shared[i] = Numbered(127 + i);  // shares a[127]
  }
  // 256 distinct colours leave no slot for Numbered(300), so the union is expected to fail even
  // though full[0] is already present.
  cases.push_back({"full first map has no room", full, {Numbered(300), full[0]}, {}, {}});
  std::vector<GifRgb> ab = a;
  ab.insert(ab.end(), b.begin(), b.end());
  std::vector<GifByte> tb(128);
  for (int i = 0; i < 128; ++i) tb[i] = static_cast<GifByte>(128 + i);
  // The halves are disjoint, so b's entry i lands at 128 + i and the result fills all 256 slots.
  cases.push_back({"two disjoint halves fill 256", a, b, ab, tb});
  std::vector<GifRgb> a_shared = a;
  // That is a[0..127], then Numbered(128..254) (127 new colours), for 255 entries; one black pads
  // the map to 256. shared[0] maps to 127 and shared[i] maps to 128 + (i - 1) = 127 + i.
  a_shared.insert(a_shared.end(), shared.begin() + 1, shared.end());
  a_shared.push_back(kBlack);
  std::vector<GifByte> ts(128);
  ts[0] = 127;
  for (int i = 1; i < 128; ++i) ts[i] = static_cast<GifByte>(127 + i);
  cases.push_back({"one shared colour leaves a black last entry", a, shared, a_shared, ts});

  // 254 colours and two padding slots: a black-padded second map still fits.
  std::vector<GifRgb> padded(full.begin(), full.begin() + 254);
  padded.push_back(kBlack);
  padded.push_back(kBlack);
  // Expected result: the two trailing blacks are freed, Numbered(400) takes slot 254 and black
  // takes 255, so every black of the second map translates to 255.
  std::vector<GifRgb> merged_padded(full.begin(), full.begin() + 254);
  merged_padded.push_back(Numbered(400));
  merged_padded.push_back(kBlack);
  cases.push_back({"black-padded second map", padded, {Numbered(400), kBlack, kBlack, kBlack},
                   merged_padded, {254, 255, 255, 255}});
  return cases;
}

TEST(GifUnionColorMap, Merges) {
  for (const UnionCase& c : UnionCases()) {
    SCOPED_TRACE(c.name);
    Map first(c.first), second(c.second);
    ASSERT_NE(first.map, nullptr);
    ASSERT_NE(second.map, nullptr);
    // Filled with 0xEE so that an entry the union never wrote stands out. Only the prefix of
    // c.translation.size() bytes is compared.
    std::vector<GifByte> translation(256, 0xEE);
    // The merged map is a new allocation that the test frees. The translation is written for each
    // entry of the second map.
    GifColorMap* merged = GifUnionColorMap(first.map, second.map, translation.data());
    if (c.merged.empty()) {
      EXPECT_EQ(merged, nullptr);
      continue;
    }
    ASSERT_NE(merged, nullptr);
    EXPECT_EQ(merged->EntryCount, static_cast<int>(c.merged.size()));
    // Depth must match the bit size of the final entry count, for example 4 entries give the depth
    // GifBitSize(4).
    EXPECT_EQ(merged->Depth, GifBitSize(merged->EntryCount));
    EXPECT_FALSE(merged->Sorted);
    const std::vector<GifRgb> got = Colors(merged);
    for (size_t i = 0; i < c.merged.size(); ++i) {
      EXPECT_TRUE(Same(got[i], c.merged[i])) << "merged entry " << i;
    }
    EXPECT_EQ(std::vector<GifByte>(translation.begin(), translation.begin() + c.translation.size()),
              c.translation);
    // Independent of the expected table: each translated index must point at the same colour in
    // the merged map.
    ExpectExactTranslation(merged, second.map, translation.data());
    GifFreeMapObject(merged);
  }
}

TEST(GifUnionColorMap, RefusesMissingAndOddMaps) {
  Map two({kRed, kGreen});
  GifByte translation[256];
  EXPECT_EQ(GifUnionColorMap(nullptr, two.map, translation), nullptr);
  EXPECT_EQ(GifUnionColorMap(two.map, nullptr, translation), nullptr);
  // A hand-built map of 3 entries: twice that is no map size.
  GifRgb three_entries[3] = {kRed, kGreen, kBlue};
  // Built by hand rather than by GifMakeMapObject, so the entry count is not a power of two.
  GifColorMap odd{3, 2, false, three_entries};
  EXPECT_EQ(GifUnionColorMap(&odd, two.map, translation), nullptr);
}

TEST(GifApplyTranslation, RewritesEveryPixelAndSkipsEmptyAreas) {
  GifByte translation[256];
  // A reversing table, so each rewritten pixel p becomes 255 - p.
  for (int i = 0; i < 256; ++i) translation[i] = static_cast<GifByte>(255 - i);
  GifByte pixels[6] = {0, 1, 2, 3, 4, 255};
  GifSavedImage image{};
  image.Descriptor.Width = 3;
  image.Descriptor.Height = 2;
  image.Pixels = pixels;
  // Width × Height = 6 pixels are rewritten; the last pixel, 255, becomes 0.
  GifApplyTranslation(&image, translation);
  EXPECT_EQ(std::vector<GifByte>(pixels, pixels + 6), (std::vector<GifByte>{255, 254, 253, 252, 251, 0}));

  // With a zero or negative width no pixel may change, so pixels[0] keeps the 255 written above.
  for (int width : {0, -3}) {
    image.Descriptor.Width = width;
    image.Descriptor.Height = 5;
    GifApplyTranslation(&image, translation);
    EXPECT_EQ(pixels[0], 255);
  }
  // A null image must be ignored.
  GifApplyTranslation(nullptr, translation);
}

// A caller-side handle: the utilities only touch its image list.
struct Handle {
  // calloc zero-fills the record, so the image list starts empty with a count of 0. The record is
  // freed with free(), not a close, since only the image list is used.
  GifFile* gif = static_cast<GifFile*>(calloc(1, sizeof(GifFile)));
  ~Handle() {
    GifFreeSavedImages(gif);
    free(gif);
  }
};

// A source image that owns a sorted local map, a raster and two blocks.
struct Source {
  GifSavedImage image{};
  Source() {
    const GifRgb colors[4] = {kRed, kGreen, kBlue, kYellow};
    // The fields are left 3, top 4, width 5, height 2, interlaced, and a 4-entry local map;
    // ExpectCopyOf checks these values. The raster below has 5 × 2 = 10 bytes.
    image.Descriptor = {3, 4, 5, 2, true, GifMakeMapObject(4, colors)};
    // Marked sorted so the test can see that the copy comes back unsorted.
    image.Descriptor.LocalColorMap->Sorted = true;
    image.Pixels = static_cast<GifByte*>(malloc(10));
    for (int i = 0; i < 10; ++i) image.Pixels[i] = static_cast<GifByte>(i * 3);
    const GifByte gce[4] = {0x09, 10, 0, 3};
    GifAddExtensionBlock(&image.ExtensionCount, &image.Extensions, GifExtGraphicsControl, 4, gce);
    GifAddExtensionBlock(&image.ExtensionCount, &image.Extensions, GifExtComment, 3,
                         reinterpret_cast<const GifByte*>("abc"));
  }
  ~Source() { Release(); }
  // Can run before the destructor, which calls it again. The pointers are reset after freeing.
  void Release() {
    GifFreeMapObject(image.Descriptor.LocalColorMap);
    image.Descriptor.LocalColorMap = nullptr;
    free(image.Pixels);
    image.Pixels = nullptr;
    GifFreeExtensions(&image.ExtensionCount, &image.Extensions);
  }
};

// `original`, when still alive, must share no block with the copy.
void ExpectCopyOf(const GifSavedImage& copy, const GifSavedImage* original) {
  EXPECT_EQ(copy.Descriptor.LeftPosition, 3);
  EXPECT_EQ(copy.Descriptor.TopPosition, 4);
  EXPECT_EQ(copy.Descriptor.Width, 5);
  EXPECT_EQ(copy.Descriptor.Height, 2);
  EXPECT_TRUE(copy.Descriptor.Interlaced);
  const GifColorMap* map = copy.Descriptor.LocalColorMap;
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(map->EntryCount, 4);
  EXPECT_EQ(map->Depth, 2);
  // The source map is sorted, but the copy is expected to carry Sorted as false.
  EXPECT_FALSE(map->Sorted);
  EXPECT_TRUE(Same(map->Entries[2], kBlue));
  ASSERT_NE(copy.Pixels, nullptr);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(copy.Pixels[i], i * 3);
  ASSERT_EQ(copy.ExtensionCount, 2);
  EXPECT_EQ(copy.Extensions[0].FunctionCode, GifExtGraphicsControl);
  ASSERT_EQ(copy.Extensions[0].Length, 4);
  EXPECT_EQ(copy.Extensions[0].Data[0], 0x09);
  EXPECT_EQ(copy.Extensions[1].FunctionCode, GifExtComment);
  ASSERT_EQ(copy.Extensions[1].Length, 3);
  EXPECT_EQ(memcmp(copy.Extensions[1].Data, "abc", 3), 0);
  // Comparing distinct pointers for the map, raster, block array and block data shows a deep copy
  // rather than a shared one.
  if (original != nullptr) {
    EXPECT_NE(copy.Descriptor.LocalColorMap, original->Descriptor.LocalColorMap);
    EXPECT_NE(copy.Pixels, original->Pixels);
    EXPECT_NE(copy.Extensions, original->Extensions);
    EXPECT_NE(copy.Extensions[1].Data, original->Extensions[1].Data);
  }
}

TEST(GifMakeSavedImage, EmptyRecordOnNullSource) {
  Handle h;
  GifSavedImage* record = GifMakeSavedImage(h.gif, nullptr);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(h.gif->ImageTotal, 1);
  EXPECT_EQ(record, &h.gif->Images[0]);
  const GifSavedImage zero{};
  // The new record is compared byte for byte with a value-initialised one.
  EXPECT_EQ(memcmp(record, &zero, sizeof(zero)), 0);
}

TEST(GifMakeSavedImage, DeepCopySurvivesTheSource) {
  Handle h;
  Source source;
  GifSavedImage* record = GifMakeSavedImage(h.gif, &source.image);
  ASSERT_NE(record, nullptr);
  ExpectCopyOf(*record, &source.image);
  // After the source is freed, the copy is read again; any pointer still into the source would
  // read freed memory.
  source.Release();
  ExpectCopyOf(h.gif->Images[0], nullptr);
}

// Copying a record of the same handle: the array moves as it grows, and the
// source record must not be read from its old place.
TEST(GifMakeSavedImage, CopiesFromTheSameArray) {
  Handle h;
  Source source;
  ASSERT_NE(GifMakeSavedImage(h.gif, &source.image), nullptr);
  for (int i = 0; i < 6; ++i) {
    // The source record lies inside the array this call grows, and each copy is then checked
    // against its predecessor.
    ASSERT_NE(GifMakeSavedImage(h.gif, &h.gif->Images[h.gif->ImageTotal - 1]), nullptr);
  }
  ASSERT_EQ(h.gif->ImageTotal, 7);
  for (int i = 0; i < 7; ++i) {
    SCOPED_TRACE(i);
    ExpectCopyOf(h.gif->Images[i], i == 0 ? &source.image : &h.gif->Images[i - 1]);
  }
}

TEST(GifMakeSavedImage, RefusesImagesWithoutRaster) {
  Handle h;
  ASSERT_NE(GifMakeSavedImage(h.gif, nullptr), nullptr);
  Source source;
  struct Case {
    int width, height;
    bool drop_pixels;
  };
  for (const Case& c : {Case{0, 2, false}, Case{5, 0, false}, Case{-5, -2, false}, Case{5, 2, true}}) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << (c.drop_pixels ? " no raster" : ""));
    // A shallow copy that borrows the source's blocks. It is never freed itself; the source still
    // owns them.
    GifSavedImage odd = source.image;
    odd.Descriptor.Width = c.width;
    odd.Descriptor.Height = c.height;
    if (c.drop_pixels) odd.Pixels = nullptr;
    EXPECT_EQ(GifMakeSavedImage(h.gif, &odd), nullptr);
    // A refused image must not add a record.
    EXPECT_EQ(h.gif->ImageTotal, 1);
  }
}

// Each allocation of a copy fails in turn: the call returns null, the
// handle keeps its count, and once everything is released no block is left.
TEST(FailurePaths, SavedImageCopyLeaksNothing) {
  if (!fail_alloc::kSupported) GTEST_SKIP() << "allocator owned by the sanitizer";
  bool succeeded = false;
  long n = 0;
  // n is the number of allocations allowed to succeed before one fails. The loop stops after the
  // first try that succeeds.
  for (; !succeeded && n < 20; ++n) {
    SCOPED_TRACE(n);
    // Each try must return the live-allocation count to this value, or something leaked.
    const long before = fail_alloc::live;
    {
      Handle h;
      Source source;
      // Made before failures are switched on, so only the copy's allocations are failed.
      ASSERT_NE(GifMakeSavedImage(h.gif, nullptr), nullptr);
      fail_alloc::FailAfter(n);
      GifSavedImage* record = GifMakeSavedImage(h.gif, &source.image);
      fail_alloc::Off();
      succeeded = record != nullptr;
      EXPECT_EQ(h.gif->ImageTotal, succeeded ? 2 : 1);
    }
    EXPECT_EQ(fail_alloc::live, before);
  }
  // The copy succeeds when n = 7, and the loop's increment then leaves n at 8.
  EXPECT_TRUE(succeeded);
  // Seven allocations failed in turn (image list, map record, entries,
  // raster, block array, two data buffers) before the eighth try succeeded.
  EXPECT_EQ(n, 8);
}

TEST(FailurePaths, UnionLeaksNothing) {
  if (!fail_alloc::kSupported) GTEST_SKIP() << "allocator owned by the sanitizer";
  // Both maps are built before failures are switched on, so only the union's own allocations fail.
  Map first({kRed, kGreen, kBlack, kBlack}), second({kBlue, kRed});
  bool succeeded = false;
  for (long n = 0; !succeeded && n < 10; ++n) {
    SCOPED_TRACE(n);
    const long before = fail_alloc::live;
    // Two entries are enough, one for each colour of the second map.
    GifByte translation[2];
    fail_alloc::FailAfter(n);
    GifColorMap* merged = GifUnionColorMap(first.map, second.map, translation);
    fail_alloc::Off();
    succeeded = merged != nullptr;
    GifFreeMapObject(merged);
    EXPECT_EQ(fail_alloc::live, before);
  }
  EXPECT_TRUE(succeeded);
}

}  // namespace
