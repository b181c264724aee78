// Replays files through a fuzz target without libFuzzer, so the test suite
// runs every corpus under the sanitizers. Arguments are files or folders.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

bool ReadFile(const std::string& path, std::vector<uint8_t>* out) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  out->clear();
  uint8_t chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) out->insert(out->end(), chunk, chunk + n);
  std::fclose(f);
  return true;
}

// Only files whose names end in one of these are replayed from folders
// (empty: all), so sample folders with reference outputs can serve as seeds.
// An --ext=X argument applies to the folders named after it.
std::vector<std::string> g_extensions;

bool Wanted(const std::string& name) {
  if (g_extensions.empty()) return true;
  for (const std::string& ext : g_extensions) {
    if (name.size() >= ext.size() && name.compare(name.size() - ext.size(), ext.size(), ext) == 0) {
      return true;
    }
  }
  return false;
}

int Replay(const std::string& path, int* count) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    std::fprintf(stderr, "cannot open %s\n", path.c_str());
    return 1;
  }
  if (S_ISDIR(st.st_mode)) {
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr) return 1;
    std::vector<std::string> names;
    while (dirent* e = readdir(dir)) {
      if (e->d_name[0] == '.') continue;
      const std::string name = path + "/" + e->d_name;
      struct stat sub;
      if (stat(name.c_str(), &sub) == 0 && (S_ISDIR(sub.st_mode) || Wanted(name))) {
        names.push_back(name);
      }
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    int failures = 0;
    for (const std::string& name : names) failures += Replay(name, count);
    return failures;
  }
  std::vector<uint8_t> bytes;
  if (!ReadFile(path, &bytes)) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    return 1;
  }
  // A copy of exactly the file's size, so reads past the end are caught.
  uint8_t* exact = static_cast<uint8_t*>(std::malloc(bytes.size() ? bytes.size() : 1));
  if (exact == nullptr) return 1;
  // Named first, so that a sanitizer report that ends the run says which
  // input caused it.
  std::fprintf(stderr, "%s\n", path.c_str());
  std::copy(bytes.begin(), bytes.end(), exact);
  LLVMFuzzerTestOneInput(exact, bytes.size());
  std::free(exact);
  ++*count;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int count = 0;
  int failures = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--ext=", 0) == 0) {
      g_extensions.push_back(arg.substr(6));
      continue;
    }
    failures += Replay(arg, &count);
  }
  std::printf("replayed %d inputs\n", count);
  return failures == 0 ? 0 : 1;
}
