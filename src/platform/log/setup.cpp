/*
 * Builds the process's two log outputs and installs them: console text on standard output, and
 * logfmt text written into a shared RotatingFile. InitializeLogging checks the path before
 * anything else, so a folder name returns an error while the old outputs are still in place. Each
 * output gets its own LevelFilter, and both use the same threshold.
 */
#include "platform/log/setup.h"

#include "platform/log/format.h"
#include "platform/log/output.h"

namespace orvane::platform::log {

std::shared_ptr<Output> NewConsoleOutput() {
  return std::make_shared<TextOutput>(FormatConsole, WriteStdout);
}

std::shared_ptr<Output> NewFileOutput(std::shared_ptr<RotatingFile> file) {
  // The file has its own lock; the output's lock still keeps whole lines
  // together across a rotation.
  return std::make_shared<TextOutput>(
      FormatLogfmt, [file = std::move(file)](std::string_view line) { (void)file->Write(line); });
}

error::Error InitializeLogging(Level threshold, std::string filename, std::int64_t maxsize,
                               std::int64_t maxbackups) {
  if (error::Error err = RotatingFile::CheckPath(filename)) return err;
  // LimitFromMegabytes turns a maxsize of 0 into 100, which is 104,857,600 bytes.
  auto file = std::make_shared<RotatingFile>(std::move(filename),
                                             RotatingFile::LimitFromMegabytes(maxsize), maxbackups);
  SetOutputs({std::make_shared<LevelFilter>(threshold, NewConsoleOutput()),
              std::make_shared<LevelFilter>(threshold, NewFileOutput(std::move(file)))});
  return {};
}

}  // namespace orvane::platform::log
