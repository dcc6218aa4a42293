/*
 * Runs a child with a pipe to its standard input and one pipe for both its standard output and
 * error. A reader thread appends that output to a buffer under a mutex and wakes the condition
 * variable that WaitForOutput waits on. Wait polls waitpid and records the exit status. The
 * destructor kills and reaps the child when Wait never saw it exit, then closes its input, joins
 * the reader and closes the output end.
 */
#include "support/tls/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <stdexcept>

namespace orvane::support::tls {

namespace {
std::vector<std::string> ServerArgs(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"openssl", "s_server", "-accept", "127.0.0.1:0"};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}
}  // namespace

Process::Process(std::vector<std::string> argv) {
  int in[2];
  int out[2];
  // O_CLOEXEC keeps the parent's pipe ends out of the exec'd program; the copies dup2 makes on 0,
  // 1 and 2 do not carry it.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  std::vector<char*> args;
  for (auto& arg : argv) {
    args.push_back(arg.data());
  }
  args.push_back(nullptr);
  pid_ = fork();
  if (pid_ < 0) {
    throw std::runtime_error("fork failed");
  }
  if (pid_ == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(out[1], 2);
    execvp(args[0], args.data());
    // Reached only when execvp fails; Wait then reports 127.
    _exit(127);
  }
  close(in[0]);
  // The parent must drop its copy of the write end, or the reader would never see end-of-file
  // after the child exits.
  close(out[1]);
  input_ = in[1];
  output_ = out[0];
  reader_ = std::thread([this] { Collect(); });
}

Process::~Process() {
  // Kill and reap only when Wait has not already reaped the child.
  if (!status_) {
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  CloseInput();
  reader_.join();
  close(output_);
}

void Process::Collect() {
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(output_, buffer, sizeof buffer);
    std::lock_guard lock(mutex_);
    // A read error ends collection like end-of-file.
    if (n <= 0) {
      eof_ = true;
      changed_.notify_all();
      return;
    }
    collected_.append(buffer, static_cast<std::size_t>(n));
    changed_.notify_all();
  }
}

bool Process::WaitForOutput(const std::string& text, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // The predicate also stops at end-of-file so that a dead child does not hold the wait for the
  // whole timeout; the last find makes that case return false.
  return changed_.wait_for(lock, timeout, [&] {
    return collected_.find(text) != std::string::npos || eof_;
  }) && collected_.find(text) != std::string::npos;
}

std::string Process::Output() {
  std::lock_guard lock(mutex_);
  return collected_;
}

void Process::WriteInput(const std::string& data) {
  std::size_t done = 0;
  // Loops because write may take only part of the data; a failed or zero-byte write throws.
  while (done < data.size()) {
    const ssize_t n = write(input_, data.data() + done, data.size() - done);
    if (n <= 0) {
      throw std::runtime_error("write to child failed");
    }
    done += static_cast<std::size_t>(n);
  }
}

void Process::CloseInput() {
  if (input_ >= 0) {
    close(input_);
    input_ = -1;
  }
}

std::optional<int> Process::Wait(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!status_) {
    int status = 0;
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      // A death by signal becomes 128 plus the signal number: SIGKILL (9) gives 137.
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return status_;
}

OpensslServer::OpensslServer(const std::vector<std::string>& args) : process(ServerArgs(args)) {
  // Uses the default 10-second limit.
  if (!process.WaitForOutput("ACCEPT")) {
    throw std::runtime_error("openssl s_server did not start: " + process.Output());
  }
  // The output may arrive in pieces: wait for the end of the ACCEPT line.
  std::smatch match;
  const std::regex accept_line("ACCEPT 127\\.0\\.0\\.1:([0-9]+)\\r?\\n");
  for (int i = 0; i < 200; ++i) {
    const std::string output = process.Output();
    if (std::regex_search(output, match, accept_line)) {
      port = static_cast<unsigned short>(std::stoi(match[1]));
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  throw std::runtime_error("openssl s_server printed no port: " + process.Output());
}

}  // namespace orvane::support::tls
