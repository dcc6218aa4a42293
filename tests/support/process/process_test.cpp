// The child-process helper every process test builds on: what reaches the
// child, what comes back, and how it ends.
#include "support/process/process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <vector>

namespace orvane::testsupport {
namespace {

using namespace std::chrono_literals;

// Runs the script through sh -c, so tests can use redirection and parameter expansion.
std::vector<std::string> Shell(const std::string& script) { return {"sh", "-c", script}; }

// ${X-unset} prints "unset" only for an unset variable, so B shows as empty while
// ORVANE_CHILD_TEST_GONE shows as unset. pwd -P and canonical resolve symbolic links in the
// temporary path.
TEST(Child, EnvironmentAndFolderReachTheChild) {
  setenv("ORVANE_CHILD_TEST_GONE", "inherited", 1);
  setenv("ORVANE_CHILD_TEST_KEPT", "inherited", 1);
  TempDir dir;
  Child child(
      Shell("echo \"${A-unset}|${B-unset}|${ORVANE_CHILD_TEST_GONE-unset}|"
            "${ORVANE_CHILD_TEST_KEPT-unset}\"; pwd -P"),
      {.env = {{"A", "added"}, {"B", ""}}, .unset = {"ORVANE_CHILD_TEST_GONE"}, .cwd = dir.Path()});
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_EQ(child.Output(),
            "added||unset|inherited\n" + std::filesystem::canonical(dir.Path()).string() + "\n");
  unsetenv("ORVANE_CHILD_TEST_GONE");
  unsetenv("ORVANE_CHILD_TEST_KEPT");
}

// The merged child writes through one shared offset, so the line written to standard error lands
// between a and c.
TEST(Child, ErrorsStayApartOrJoinTheOutputInOrder) {
  const std::string script = "echo a; echo b >&2; echo c";
  Child apart(Shell(script));
  Child merged(Shell(script), {.merge_errors = true});
  ASSERT_EQ(apart.Wait(), 0);
  ASSERT_EQ(merged.Wait(), 0);
  EXPECT_EQ(apart.Output(), "a\nc\n");
  EXPECT_EQ(apart.Errors(), "b\n");
  EXPECT_EQ(merged.Output(), "a\nb\nc\n");
  EXPECT_EQ(merged.Errors(), "");
}

TEST(Child, InputPipeFeedsTheChildUntilClosed) {
  Child cat({"cat"}, {.input_pipe = true});
  cat.WriteInput("ping\n");
  ASSERT_TRUE(cat.WaitForOutput("ping\n"));
  // With the pipe still open, cat must still be running after 100 ms; only CloseInput lets it see
  // the end of input.
  EXPECT_EQ(cat.Wait(100ms), std::nullopt) << "cat ended before its input did";
  cat.CloseInput();  // the child's end of input: no other copy of the pipe may keep it open
  EXPECT_EQ(cat.Wait(), 0);

  Child without({"cat"});  // reads the empty /dev/null and ends
  EXPECT_EQ(without.Wait(), 0);
  // Without input_pipe there is no write end, so WriteInput throws instead of writing.
  EXPECT_THROW(without.WriteInput("x"), std::runtime_error);
}

TEST(Child, WaitReportsHowTheChildEnded) {
  struct Case {
    std::vector<std::string> argv;
    int status;
  };
  // The shell that kills itself with SIGTERM gives 128 + SIGTERM; a program that cannot be found
  // gives 127 from the failed exec.
  const Case cases[] = {
      {Shell("exit 3"), 3},
      {Shell("kill -TERM $$"), 128 + SIGTERM},
      {{"orvane-no-such-program"}, 127},
  };
  for (const auto& c : cases) {
    Child child(c.argv);
    EXPECT_EQ(child.Wait(), c.status) << c.argv.back();
  }

  Child sleeper({"sleep", "30"});
  EXPECT_EQ(sleeper.Wait(50ms), std::nullopt);
  sleeper.Signal(SIGKILL);
  EXPECT_EQ(sleeper.Wait(), 128 + SIGKILL);
  // The child is already reaped, so WaitForOutput returns false at once instead of waiting out its
  // 20 s.
  EXPECT_FALSE(sleeper.WaitForOutput("never")) << "an ended child prints nothing more";
}

TEST(TempDir, WritesBelowAFreshFolderAndRemovesIt) {
  std::filesystem::path kept;
  {
    TempDir dir;
    kept = dir.Path();
    EXPECT_TRUE(std::filesystem::is_empty(kept));
    // The nested name creates the a folder on the way, through WriteFile.
    const auto file = dir.Write("a/b.txt", "content");
    EXPECT_EQ(file, kept / "a" / "b.txt");
    EXPECT_EQ(ReadFile(file), "content");
    TempDir other;
    EXPECT_NE(other.Path(), kept);
  }
  EXPECT_FALSE(std::filesystem::exists(kept));
  // /proc accepts no new files, so the flush fails and WriteFile throws.
  EXPECT_THROW(WriteFile("/proc/orvane-not-writable", "x"), std::runtime_error);
}

}  // namespace
}  // namespace orvane::testsupport
