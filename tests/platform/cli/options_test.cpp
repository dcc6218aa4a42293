/*
 * Tests Parse and Usage. Parse turns the option table, program path, arguments and an environment
 * lookup into an Outcome: either the final Values or an Exit with a status and text. Usage renders
 * the same table as help text, checked exactly at a wide width and for aligned wrapping at a
 * narrow one.
 */
#include "platform/cli/options.h"

#include <gtest/gtest.h>

#include <sstream>

namespace orvane::platform::cli {
namespace {

// Each entry gives name, description, default and environment variable, in the order the Usage
// layout shows them.
const std::vector<Option> kOptions = {
    {"config", "the directory of the config file", "/etc/primary", "PRIMARY_DIR"},
    {"secondary-config", "the directory of the secondary config file", "/var/secondary",
     "SECONDARY_DIR"},
};

struct Case {
  const char* name;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  Outcome want;
};

Values V(std::string primary, std::string secondary) {
  return {{"config", std::move(primary)}, {"secondary-config", std::move(secondary)}};
}

TEST(CliParse, Outcomes) {
  // Help cases expect exactly this text, so a help outcome must carry Usage for the same table and
  // program path.
  const std::string usage = Usage(kOptions, "/usr/bin/orvane");
  // The command line beats the environment, which beats the default, and an empty variable counts
  // as set. Among errors the earliest argument decides, so --bogus before --help exits 1, and a
  // following --config=/a is not taken as a value.
  const Case cases[] = {
      {"defaults", {}, {}, V("/etc/primary", "/var/secondary")},
      {"value after =", {"--config=/a"}, {}, V("/a", "/var/secondary")},
      {"value as next argument", {"--config", "/a", "--secondary-config", "/b"}, {}, V("/a", "/b")},
      {"empty value", {"--config="}, {}, V("", "/var/secondary")},
      {"value with =", {"--config=/a=b"}, {}, V("/a=b", "/var/secondary")},
      {"environment", {}, {{"PRIMARY_DIR", "/env"}}, V("/env", "/var/secondary")},
      {"empty environment counts as set", {}, {{"SECONDARY_DIR", ""}}, V("/etc/primary", "")},
      {"command line beats environment",
       {"--config=/a"},
       {{"PRIMARY_DIR", "/env"}},
       V("/a", "/var/secondary")},
      {"last one wins", {"--config=/a", "--config=/b"}, {}, V("/b", "/var/secondary")},
      {"non-options ignored",
       {"stray", "-", "--config", "/a", "more"},
       {},
       V("/a", "/var/secondary")},
      {"-- ends the options", {"--", "--bogus", "--help"}, {}, V("/etc/primary", "/var/secondary")},
      {"help", {"--help"}, {}, Exit{0, usage}},
      {"short help after a value", {"--config=/a", "-h"}, {}, Exit{0, usage}},
      {"unknown long", {"--bogus=1"}, {}, Exit{1, "unknown flag `bogus'"}},
      {"unknown short", {"-x"}, {}, Exit{1, "unknown flag `x'"}},
      {"first error wins", {"--bogus", "--help"}, {}, Exit{1, "unknown flag `bogus'"}},
      {"missing value at end", {"--config"}, {}, Exit{1, "expected argument for flag `--config'"}},
      {"option is no value",
       {"--secondary-config", "--config=/a"},
       {},
       Exit{1, "expected argument for flag `--secondary-config'"}},
  };
  for (const Case& c : cases) {
    // The lookup sees only the case's env map, so the process environment cannot change an
    // outcome; a name missing from the map is unset.
    auto getenv = [&](const std::string& name) -> std::optional<std::string> {
      auto it = c.env.find(name);
      return it == c.env.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    Outcome got = Parse(kOptions, "/usr/bin/orvane", c.args, getenv);
    if (auto* want = std::get_if<Values>(&c.want)) {
      ASSERT_TRUE(std::holds_alternative<Values>(got))
          << c.name << ": " << std::get<Exit>(got).text;
      EXPECT_EQ(std::get<Values>(got), *want) << c.name;
    } else {
      ASSERT_TRUE(std::holds_alternative<Exit>(got)) << c.name;
      EXPECT_EQ(std::get<Exit>(got).status, std::get<Exit>(c.want).status) << c.name;
      EXPECT_EQ(std::get<Exit>(got).text, std::get<Exit>(c.want).text) << c.name;
    }
  }
}

TEST(CliUsage, Layout) {
  // Width 200 keeps every line unwrapped. The program shows by its base name, and option and help
  // columns are padded so every description starts at column 26.
  EXPECT_EQ(Usage(kOptions, "/usr/bin/orvane", 200),
            "Usage:\n"
            "  orvane [OPTIONS]\n"
            "\n"
            "Application Options:\n"
            "      --config=           the directory of the config file (default: /etc/primary) "
            "[$PRIMARY_DIR]\n"
            "      --secondary-config= the directory of the secondary config file (default: "
            "/var/secondary) [$SECONDARY_DIR]\n"
            "\n"
            "Help Options:\n"
            "  -h, --help              Show this help message\n");
}

TEST(CliUsage, WrapsToWidthInTheDescriptionColumn) {
  const int width = 50;
  const std::string usage = Usage(kOptions, "orvane", width);
  // The description column starts where the first description does.
  const size_t column =
      usage.find("the directory") - usage.rfind('\n', usage.find("--config=")) - 1;
  std::istringstream lines(usage);
  std::string line;
  int continuations = 0;
  while (std::getline(lines, line)) {
    EXPECT_LE(line.size(), static_cast<size_t>(width)) << line;
    // A line opening with column spaces is a continuation; its text must start exactly at the
    // column, not further right.
    if (line.rfind(std::string(column, ' '), 0) == 0) {
      ++continuations;
      EXPECT_NE(line[column], ' ') << "continuation not aligned: " << line;
    }
  }
  // Both descriptions, with defaults and variables, are far longer than what fits after the column
  // in 50 characters, so at least one continuation must appear.
  EXPECT_GT(continuations, 0);
}

}  // namespace
}  // namespace orvane::platform::cli
