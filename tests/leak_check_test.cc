// No memory is left behind on the orderly ways out of a run (every archive
// processed, usage, nothing found, a message block that cannot be expanded).
// The sanitizer build checks with LeakSanitizer; the plain build runs the
// program under valgrind, and skips when valgrind is not installed.
#include "archive/archive_writer.h"
#include "e2e_support.h"

namespace qv {
namespace {

using testing::Result;
using testing::WriteFile;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitizerBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitizerBuild = true;
#else
constexpr bool kSanitizerBuild = false;
#endif
#else
constexpr bool kSanitizerBuild = false;
#endif

constexpr char kValgrind[] = "/usr/bin/valgrind";
constexpr int kLeakExitCode = 23;

class LeakCheckTest : public testing::ScratchTest {
 protected:
  // Runs `program` with the leak checker of this build; the exit code is
  // kLeakExitCode when something leaked.
  Result RunChecked(const std::vector<std::string>& parameters,
                    const std::string& program = QV_BINARY) {
    if (kSanitizerBuild) {
      return Run(parameters, -1, program,
                 {"ASAN_OPTIONS=detect_leaks=1:exitcode=" + std::to_string(kLeakExitCode)});
    }
    std::vector<std::string> arguments = {
        "--quiet", "--leak-check=full", "--show-leak-kinds=definite,indirect,possible",
        "--errors-for-leak-kinds=definite,indirect,possible",
        "--error-exitcode=" + std::to_string(kLeakExitCode), program};
    arguments.insert(arguments.end(), parameters.begin(), parameters.end());
    return Run(arguments, -1, kValgrind);
  }
};

TEST_F(LeakCheckTest, OrderlyEndsLeakNothing) {
  if (!kSanitizerBuild && access(kValgrind, X_OK) != 0) {
    GTEST_SKIP() << "valgrind is not installed; the sanitizer build checks leaks instead";
  }
  ArchiveWriter writer;
  std::string text;
  for (int i = 0; i < 4000; ++i) text += "line " + std::to_string(i) + "\n";
  writer.AddFile("stored.bin", std::string(70000, 's'), ArchiveWriter::Method::kStore);
  writer.AddFile("gfx\\packed.txt", text, ArchiveWriter::Method::kCompress);
  writer.AddRaw("broken.txt", 10, "not a zlib stream");
  writer.AddFile("..\\refused.txt", "x");
  WriteFile(work_ / "a.res", writer.Finish());
  WriteFile(work_ / "b.res", "not an archive");

  struct Case {
    const char* label;
    std::vector<std::string> parameters;
    std::string program;
  };
  std::vector<Case> cases = {
      {"all archives processed", {"*.res"}, QV_BINARY},
      {"usage", {}, QV_BINARY},
      {"not found", {"missing*.res"}, QV_BINARY},
  };
#ifdef QV_BAD_BLOCK_MALFORMED
  cases.push_back({"message block cannot be expanded", {"*.res"}, QV_BAD_BLOCK_MALFORMED});
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const Result r = RunChecked(c.parameters, c.program);
    EXPECT_EQ(r.exit_code, 0) << r.errors;
    EXPECT_EQ(r.errors.find("LeakSanitizer"), std::string::npos) << r.errors;
  }
}

}  // namespace
}  // namespace qv
