// A small command-line option parser: long options with a value
// ("--name=value" or "--name value"), each with an environment-variable
// fall-back and a default, plus the built-in -h/--help.
//
// Parse is a pure function so that every outcome can be tested; ParseOrExit
// is the one place that prints and ends the process.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orvane::platform::cli {

struct Option {
  std::string name;  // the long name without its dashes, e.g. "config"
  std::string description;
  std::string defaultValue;
  std::string envVar;  // empty when the option has no environment fall-back
};

// The value of every option by name: the command line, else the environment
// variable when it is set (also to the empty text), else the default.
using Values = std::map<std::string, std::string>;

// The process is to end: `text` goes to standard output for status 0 (the
// usage) and to standard error otherwise (the parser's message).
struct Exit {
  int status = 0;
  std::string text;
};

using Outcome = std::variant<Values, Exit>;

// Looks up an environment variable; nothing when it is not set.
using Getenv = std::function<std::optional<std::string>(const std::string& name)>;

// `args` are the arguments after the program name. "--" ends the options;
// arguments that are not options are ignored.
Outcome Parse(const std::vector<Option>& options, std::string_view program,
              const std::vector<std::string>& args, const Getenv& getenv, int width = 80);

// The help text, its descriptions aligned in one column and wrapped to `width`.
std::string Usage(const std::vector<Option>& options, std::string_view program, int width = 80);

// Parses the real command line and environment; on an Exit outcome writes its
// text and ends the process with its status.
Values ParseOrExit(const std::vector<Option>& options, int argc, const char* const* argv);

}  // namespace orvane::platform::cli
