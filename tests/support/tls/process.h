// A child process for tests (openssl s_server/s_client, socat, ...): its
// standard output and error are collected, its standard input can be written,
// and it is killed when the object goes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace orvane::support::tls {

class Process {
 public:
  // Starts argv[0] (looked up in PATH) with the arguments; throws on failure.
  explicit Process(std::vector<std::string> argv);
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // Waits until the collected output contains `text`; returns false on
  // time-out or when the process ended without printing it.
  bool WaitForOutput(const std::string& text,
                     std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Everything printed so far (stdout and stderr interleaved).
  std::string Output();
  void WriteInput(const std::string& data);
  void CloseInput();
  // Waits for the exit; returns the exit status, or nullopt on time-out.
  std::optional<int> Wait(std::chrono::milliseconds timeout = std::chrono::seconds(10));

 private:
  void Collect();

  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string collected_;
  bool eof_ = false;
  std::optional<int> status_;
  std::thread reader_;
};

// Starts `openssl s_server` on 127.0.0.1 with a kernel-chosen port and the
// extra arguments; returns once it listens. Throws when it does not start.
struct OpensslServer {
  explicit OpensslServer(const std::vector<std::string>& args);
  Process process;
  unsigned short port = 0;
};

}  // namespace orvane::support::tls
