// Child processes and scratch folders for tests: the built service itself and
// real peers (openssl, socat, ...). Output goes to files so that a chatty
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

struct ChildOptions {
  // Added to (or replacing in) the test's own environment; an empty value
  // sets the variable to the empty text.
  std::map<std::string, std::string> env = {};
  // Removed from the environment the child inherits.
  std::vector<std::string> unset = {};
  // The child's working folder; the test's own when not given.
  std::optional<std::filesystem::path> cwd = {};
  // Keeps the child's standard input open as a pipe for WriteInput; without
  // it the child reads an empty /dev/null (openssl s_client/s_server take
  // that end of input as the order to quit).
  bool input_pipe = false;
  // Sends standard error into Output() too, interleaved in the order
  // written; without it standard error lands in Errors().
  bool merge_errors = false;
};

class Child {
 public:
  // Starts argv[0] (looked up in PATH unless it holds a slash) with the
  // arguments. Throws std::runtime_error when it cannot fork; a program that
  // cannot be started ends with status 127.
  explicit Child(std::vector<std::string> argv, ChildOptions options = {});
  ~Child();  // kills a child that still runs
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  void Signal(int signo) const;
  // The exit status (128 + the signal number for a child ended by a signal),
  // or nullopt when it still runs after `timeout`.
  std::optional<int> Wait(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Waits until Output() holds `text`; false on time-out or when the child
  // ended without printing it.
  bool WaitForOutput(const std::string& text,
                     std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

  // Everything printed to standard output so far (and to standard error with
  // `merge_errors`).
  std::string Output() const;
  // Everything printed to standard error so far (empty with `merge_errors`).
  std::string Errors() const;

  // Only with `input_pipe`: writes to the child's standard input (throws when
  // the child does not take it), or closes it so that the child reads its end.
  void WriteInput(const std::string& data);
  void CloseInput();

  pid_t Pid() const { return pid_; }

 private:
  bool Ended() const;  // ended but not yet reaped
  std::filesystem::path dir_;
  pid_t pid_ = -1;
  int input_ = -1;
  std::optional<int> status_;
};

// A fresh empty folder below the system's temporary folder, removed with
// everything in it by the destructor.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  std::filesystem::path File(const std::string& name) const { return path_ / name; }
  // Writes `content` to `name` inside the folder; returns the full path.
  std::filesystem::path Write(const std::string& name, const std::string& content) const;

 private:
  std::filesystem::path path_;
};

// The whole file; empty when it cannot be read.
std::string ReadFile(const std::filesystem::path& path);
// Replaces the file with `content`, creating missing parent folders; throws
// std::runtime_error when that fails, since a broken fixture should stop the
// test loudly.
void WriteFile(const std::filesystem::path& path, const std::string& content);

}  // namespace orvane::testsupport
