/*
 * Parses long options of the form --name=value or --name value, plus the built-in -h and --help,
 * and renders the help text. Parse returns either the value map or an Exit that carries a status
 * and a text. Each declared option takes its value from the command line first, then from its
 * environment variable, and otherwise from its default. Usage lays out option heads and
 * descriptions in two columns and wraps the descriptions to the given width. ParseOrExit supplies
 * argv, the real environment and the terminal width, and when the outcome is an Exit it prints the
 * text and ends the process.
 */
#include "platform/cli/options.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace orvane::platform::cli {
namespace {

constexpr std::string_view kHelpDescription = "Show this help message";
constexpr size_t kMinWrapWidth = 20;

std::string BaseName(std::string_view program) {
  size_t slash = program.find_last_of('/');
  return std::string(slash == std::string_view::npos ? program : program.substr(slash + 1));
}

// Appends `text` starting at `column`, wrapping at blanks so that no line
// passes `width`; continuation lines are indented to `column`.
void AppendWrapped(std::string& out, std::string_view text, size_t column, int width) {
  // Wrapping happens only when at least 20 columns are left after the indent; otherwise room is
  // npos and nothing wraps. For example, width 80 with column 30 gives room 50, while width 40
  // with column 30 does not wrap at all.
  size_t room = width > 0 && static_cast<size_t>(width) > column + kMinWrapWidth
                    ? static_cast<size_t>(width) - column
                    : std::string_view::npos;
  size_t used = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find(' ', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view word = text.substr(pos, end - pos);
    // The first word on a line is always placed, even when it is longer than room.
    if (used > 0 && used + 1 + word.size() > room) {
      out += '\n';
      out.append(column, ' ');
      used = 0;
    } else if (used > 0) {
      out += ' ';
      ++used;
    }
    out += word;
    used += word.size();
    pos = end + 1;
  }
  out += '\n';
}

std::string Describe(const Option& option) {
  std::string text = option.description;
  if (!option.defaultValue.empty()) text += " (default: " + option.defaultValue + ")";
  if (!option.envVar.empty()) text += " [$" + option.envVar + "]";
  return text;
}

const Option* Find(const std::vector<Option>& options, std::string_view name) {
  auto it =
      std::find_if(options.begin(), options.end(), [&](const Option& o) { return o.name == name; });
  return it == options.end() ? nullptr : &*it;
}

// A lone "-" does not count as an option, so it can serve as a value.
bool LooksLikeOption(const std::string& arg) { return arg.size() > 1 && arg[0] == '-'; }

}  // namespace

std::string Usage(const std::vector<Option>& options, std::string_view program, int width) {
  // "      --name=" for options, "  -h, --help" for help, as two columns.
  std::vector<std::string> heads;
  for (const Option& option : options) heads.push_back("      --" + option.name + "=");
  std::string helpHead = "  -h, --help";
  size_t column = helpHead.size();
  for (const std::string& head : heads) column = std::max(column, head.size());
  // One column past the widest head. For an option "port" the head "      --port=" has 13
  // characters against 12 for the help head, so the column is 14.
  column += 1;

  std::string out = "Usage:\n  " + BaseName(program) + " [OPTIONS]\n\n";
  if (!options.empty()) {
    out += "Application Options:\n";
    for (size_t i = 0; i < options.size(); ++i) {
      out += heads[i];
      out.append(column - heads[i].size(), ' ');
      AppendWrapped(out, Describe(options[i]), column, width);
    }
    out += "\n";
  }
  out += "Help Options:\n" + helpHead;
  out.append(column - helpHead.size(), ' ');
  AppendWrapped(out, kHelpDescription, column, width);
  return out;
}

Outcome Parse(const std::vector<Option>& options, std::string_view program,
              const std::vector<std::string>& args, const Getenv& getenv, int width) {
  Values given;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Everything after "--" is ignored.
    if (arg == "--") break;
    // Arguments that are not options are skipped silently.
    if (!LooksLikeOption(arg)) continue;
    // Only the second character is examined, so "-hx" still prints the help.
    if (arg[1] != '-') {
      // Short options: only the built-in -h exists.
      if (arg[1] == 'h') return Exit{0, Usage(options, program, width)};
      return Exit{1, "unknown flag `" + std::string(1, arg[1]) + "'"};
    }
    size_t eq = arg.find('=');
    std::string name = arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
    if (name == "help") return Exit{0, Usage(options, program, width)};
    const Option* option = Find(options, name);
    if (option == nullptr) return Exit{1, "unknown flag `" + name + "'"};
    // When a flag is repeated, the last value wins because the earlier entry is overwritten.
    if (eq != std::string::npos) {
      given[name] = arg.substr(eq + 1);
    } else if (i + 1 < args.size() && !LooksLikeOption(args[i + 1])) {
      given[name] = args[++i];
    } else {
      return Exit{1, "expected argument for flag `--" + name + "'"};
    }
  }

  Values values;
  for (const Option& option : options) {
    if (auto it = given.find(option.name); it != given.end()) {
      values[option.name] = it->second;
    } else if (auto env = option.envVar.empty() ? std::nullopt : getenv(option.envVar)) {
      values[option.name] = *env;
    } else {
      values[option.name] = option.defaultValue;
    }
  }
  return values;
}

Values ParseOrExit(const std::vector<Option>& options, int argc, const char* const* argv) {
  // Skips argv[0]; the min keeps the range empty when argc is 0.
  std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
  winsize size{};
  // Falls back to 80 columns when stdout is not a terminal or reports zero columns.
  int width = ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 80;
  auto getenv = [](const std::string& name) -> std::optional<std::string> {
    const char* value = std::getenv(name.c_str());
    return value ? std::optional<std::string>(value) : std::nullopt;
  };
  Outcome outcome = Parse(options, argc > 0 ? argv[0] : "", args, getenv, width);
  if (auto* values = std::get_if<Values>(&outcome)) return std::move(*values);
  const Exit& exit = std::get<Exit>(outcome);
  // Help exits with status 0 and goes to stdout; parse errors exit with status 1 and go to stderr.
  std::FILE* stream = exit.status == 0 ? stdout : stderr;
  std::fputs(exit.text.c_str(), stream);
  if (!exit.text.empty() && exit.text.back() != '\n') std::fputc('\n', stream);
  std::fflush(stream);
  std::exit(exit.status);
}

}  // namespace orvane::platform::cli
