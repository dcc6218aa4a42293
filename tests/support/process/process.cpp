/*
 * Runs child processes for tests: each Child gets a temporary folder whose stdout and stderr files
 * take its output, an environment merged from the test's own, and an optional pipe for its
 * standard input. Everything the forked child needs (argument and environment arrays, file paths)
 * is built before fork, so the child only opens, duplicates and execs. Wait reaps and caches the
 * status, which Signal and the destructor check so they never act on a reaped pid. TempDir and the
 * file helpers make and clean up scratch folders.
 */
#include "support/process/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace orvane::testsupport {
namespace fs = std::filesystem;

namespace {

// mkdtemp fills in the XXXXXX in place and creates the folder, so the returned path already exists
// and is unique.
fs::path MakeTempDir() {
  std::string pattern = (fs::temp_directory_path() / "orvane-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  return pattern;
}

// Copies the inherited environment into a sorted map; entries without '=' are dropped.
std::vector<std::string> ChildEnvironment(const ChildOptions& options) {
  std::map<std::string, std::string> merged;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const auto eq = entry.find('=');
    if (eq != std::string::npos) {
      merged[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
  }
  // Removals come before additions, so a name that is both unset and given in env ends up set to
  // the given value.
  for (const auto& name : options.unset) {
    merged.erase(name);
  }
  for (const auto& [name, value] : options.env) {
    merged[name] = value;
  }
  std::vector<std::string> out;
  for (const auto& [name, value] : merged) {
    out.push_back(name + "=" + value);
  }
  return out;
}

// In a cross build the programs built here run through the emulator, as
// ctest runs the test binaries (binfmt_misc may not know the target).
void PrefixEmulator(std::vector<std::string>& argv) {
  const std::string emulator = ORVANE_EMULATOR;
  const std::string built = ORVANE_BUILD_DIR "/";
  // Only programs under the build folder get the emulator prefix; system programs such as sh or
  // python3 run directly.
  if (!emulator.empty() && !argv.empty() && argv[0].starts_with(built)) {
    argv.insert(argv.begin(), emulator);
  }
}

// Runs in the forked child: only calls that are safe between fork and exec.
[[noreturn]] void StartProgram(char* const* args, char* const* envp, int input, const char* out,
                               const char* err, const char* cwd) {
  // Without an input pipe the child reads /dev/null and so sees the end of input at once.
  const int in_fd = input >= 0 ? input : open("/dev/null", O_RDONLY);
  const int out_fd = open(out, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // With errors merged, both standard output and standard error use the same open file and share
  // one offset, so lines stay in the order they were written.
  const int err_fd = err == nullptr ? out_fd : open(err, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (in_fd < 0 || out_fd < 0 || err_fd < 0 || dup2(in_fd, 0) < 0 || dup2(out_fd, 1) < 0 ||
      dup2(err_fd, 2) < 0) {
    _exit(127);
  }
  // The test's own sockets and files stay with the test: a child that kept a
  // listening socket open would take the connections meant for the test.
  close_range(3, ~0U, 0);
  if (cwd != nullptr && chdir(cwd) != 0) {
    _exit(127);
  }
  // Each failure in the child ends it with 127, the status the header promises for a program that
  // cannot be started.
  execvpe(args[0], args, envp);
  _exit(127);
}

}  // namespace

// dir_ is created first, so the output paths exist in the folder before the child opens them.
Child::Child(std::vector<std::string> argv, ChildOptions options) : dir_(MakeTempDir()) {
  PrefixEmulator(argv);
  const std::vector<std::string> environment = ChildEnvironment(options);
  std::vector<char*> args;
  for (auto& a : argv) {
    args.push_back(a.data());
  }
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : environment) {
    envp.push_back(const_cast<char*>(e.c_str()));
  }
  envp.push_back(nullptr);
  const std::string out = (dir_ / "stdout").string();
  const std::string err = (dir_ / "stderr").string();
  const std::string cwd = options.cwd ? options.cwd->string() : "";

  int input[2] = {-1, -1};
  // O_CLOEXEC leaves the write end out of the exec'd child; dup2 clears that flag on descriptor 0,
  // so the read end stays open as input. Closing the parent's write end therefore gives the child
  // end of input.
  if (options.input_pipe && pipe2(input, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  pid_ = fork();
  if (pid_ < 0) {
    throw std::runtime_error("fork failed");
  }
  if (pid_ == 0) {
    StartProgram(args.data(), envp.data(), input[0], out.c_str(),
                 options.merge_errors ? nullptr : err.c_str(), options.cwd ? cwd.c_str() : nullptr);
  }
  // The parent keeps only the write end; keeping its copy of the read end could let writes succeed
  // after the child has stopped reading.
  if (options.input_pipe) {
    close(input[0]);
    input_ = input[1];
  }
}

Child::~Child() {
  // A child already reaped by Wait is not killed again; one still running is killed and reaped so
  // it does not stay as a zombie.
  if (!status_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  CloseInput();
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

void Child::Signal(int signo) const {
  // Once reaped, the number may already belong to another process.
  if (!status_) {
    kill(pid_, signo);
  }
}

std::optional<int> Child::Wait(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!status_) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      // A normal exit gives its code, and a signal gives 128 plus its number: SIGTERM (15) gives
      // 143.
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

bool Child::WaitForOutput(const std::string& text, std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Checked before the output, so that what a child printed just before it
    // ended is still seen.
    const bool ended = status_ || Ended();
    if (Output().find(text) != std::string::npos) {
      return true;
    }
    if (ended || std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

bool Child::Ended() const {
  // WNOWAIT leaves the child unreaped, so status_ is set only by Wait. With WNOHANG, a child that
  // has not ended gives success with si_pid 0, hence the second check.
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid != 0;
}

std::string Child::Output() const { return ReadFile(dir_ / "stdout"); }
std::string Child::Errors() const { return ReadFile(dir_ / "stderr"); }

void Child::WriteInput(const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    // A child without an input pipe has input_ at -1 and throws at once; partial writes are
    // continued until every byte is written.
    const ssize_t n = input_ < 0 ? -1 : write(input_, data.data() + done, data.size() - done);
    if (n <= 0) {
      throw std::runtime_error("write to child failed");
    }
    done += static_cast<std::size_t>(n);
  }
}

void Child::CloseInput() {
  if (input_ >= 0) {
    close(input_);
    input_ = -1;
  }
}

TempDir::TempDir() : path_(MakeTempDir()) {}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

fs::path TempDir::Write(const std::string& name, const std::string& content) const {
  const fs::path file = File(name);
  WriteFile(file, content);
  return file;
}

// A file that cannot be opened leaves the stream's buffer empty, so the result is the empty text.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const fs::path& path, const std::string& content) {
  if (path.has_parent_path()) {
    fs::create_directories(path.parent_path());
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out.flush()) {
    throw std::runtime_error("cannot write " + path.string());
  }
}

}  // namespace orvane::testsupport
