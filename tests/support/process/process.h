// Starting and watching child processes from tests: the built service itself
// and real peers (openssl, socat, ...). Output goes to files so that a chatty
// child never blocks on a full pipe.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orvane::testsupport {

class Child {
 public:
  // Starts `argv` with the test's environment plus `env` (an empty value sets
  // the variable to the empty text; a name listed in `unset` is removed), in
  // `cwd` when given. stdout and stderr land in files of a fresh folder.
  Child(std::vector<std::string> argv, std::map<std::string, std::string> env = {},
        std::vector<std::string> unset = {}, std::optional<std::filesystem::path> cwd = {});
  ~Child();  // kills a child that still runs
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  void Signal(int signo) const;
  // The exit status, or -1 when the child did not end in time (it is killed
  // then) or ended by a signal.
  int Wait(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Waits until stdout holds `text`; false on time-out or when the child ended first.
  bool WaitForStdout(const std::string& text,
                     std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

  std::string Stdout() const;
  std::string Stderr() const;
  pid_t Pid() const { return pid_; }

 private:
  bool Ended() const;  // ended but not yet reaped
  std::filesystem::path dir_;
  pid_t pid_ = -1;
  bool reaped_ = false;
};

// A fresh empty folder below the system's temporary folder, removed by the
// destructor.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

std::string ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, const std::string& content);

}  // namespace orvane::testsupport
