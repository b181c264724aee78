// Running the tools of the build tree from a test.
#ifndef CODECS_TESTS_TOOLS_RUN_TOOL_H_
#define CODECS_TESTS_TOOLS_RUN_TOOL_H_

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "file_bytes.h"

// `s` as one shell word.
inline std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Runs "TOOL ARGS..." (`command`, its words already quoted where needed)
// from the build tree; returns its exit status, with its standard output
// and error in *out when `out` is given.
inline int RunTool(const std::string& command, std::string* out = nullptr) {
  // Per process: CTest runs the tests of one file side by side.
  const std::filesystem::path log = std::filesystem::path(testing::TempDir()) /
                                    ("tool_output_" + std::to_string(getpid()) + ".txt");
  const std::string cmd = Quote(std::string(TOOLS_BIN_DIR) + "/") + command + " >" +
                          Quote(log.string()) + " 2>&1";
  const int status = std::system(cmd.c_str());
  if (out != nullptr) {
    const std::vector<uint8_t> b = ReadFileBytes(log);
    out->assign(b.begin(), b.end());
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

#endif  // CODECS_TESTS_TOOLS_RUN_TOOL_H_
