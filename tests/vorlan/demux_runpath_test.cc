// libvorlan needs libdovrin and looks for it first in its own directory: a
// copy of both libraries in a fresh directory, loaded from there, must pull
// in the libdovrin beside it, not the one of the build tree.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "webp_container.h"

namespace {

namespace fs = std::filesystem;

// Tests run from <build>/bin; the shared libraries are in <build>/lib.
fs::path BuiltLibraryDir() {
  return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "lib";
}

TEST(DemuxRunpath, LibdovrinFoundBesideLibvorlan) {
  const fs::path built = BuiltLibraryDir();
  if (!fs::exists(built / "libvorlan.so.1") || !fs::exists(built / "libdovrin.so.1")) {
    GTEST_SKIP() << "shared libraries not built in " << built;
  }
  const fs::path dir = fs::temp_directory_path() / ("vorlan_runpath_" + std::to_string(getpid()));
  fs::create_directories(dir);
  for (const char* name : {"libvorlan.so.1", "libdovrin.so.1"}) {
    fs::copy_file(fs::canonical(built / name), dir / name, fs::copy_options::overwrite_existing);
  }

  void* vorlan = dlopen((dir / "libvorlan.so.1").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(vorlan, nullptr) << dlerror();
  void* dovrin = dlopen("libdovrin.so.1", RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(dovrin, nullptr) << "libdovrin was not loaded as a needed library";
  link_map* map = nullptr;
  ASSERT_EQ(dlinfo(dovrin, RTLD_DI_LINKMAP, &map), 0);
  EXPECT_EQ(fs::path(map->l_name).parent_path(), dir);

  // And the copy works: a call that goes through libdovrin's allocator.
  using DemuxFn = DemuxHandle* (*)(const ByteSpan*, int32_t, int32_t*, int32_t);
  using DeleteFn = void (*)(DemuxHandle*);
  auto demux_fn = reinterpret_cast<DemuxFn>(dlsym(vorlan, "WebPDemuxInternal"));
  auto delete_fn = reinterpret_cast<DeleteFn>(dlsym(vorlan, "WebPDemuxDelete"));
  ASSERT_NE(demux_fn, nullptr);
  ASSERT_NE(delete_fn, nullptr);
  const uint8_t vp8l[] = {0x2f, 0x01, 0x40, 0x00, 0x00, 0, 0, 0, 0, 0,
                          0,    0,    0,    0,    0,    0, 0, 0, 0, 0};
  const ByteSpan input{vp8l, sizeof vp8l};
  int32_t progress = 0;
  DemuxHandle* handle = demux_fn(&input, 0, &progress, ContainerApiLevel);
  EXPECT_NE(handle, nullptr);
  EXPECT_EQ(progress, ProgressComplete);
  delete_fn(handle);

  dlclose(dovrin);
  dlclose(vorlan);
  fs::remove_all(dir);
}

}  // namespace
