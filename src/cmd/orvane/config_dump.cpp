/*
 * Returns a lazy log value that, when it is computed, writes every environment entry to standard
 * output, with the value of each variable named by the configuration's SecretEnvironment masked,
 * then a blank line and the configuration's JSON dump, and yields the empty text. The value holds
 * a reference, so the configuration must outlive it.
 */
#include "cmd/orvane/config_dump.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>

extern char** environ;

namespace orvane::cmd {
namespace {

// Stands for the value of a variable that the key-store password was read from.
constexpr std::string_view kMasked = "********";

}  // namespace

platform::log::Lazy ConfigDump(const services::config::Configuration& config) {
  return [&config]() -> platform::log::Value {
    const std::vector<std::string> secret = config.SecretEnvironment();
    std::string text;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string_view entry = *e;
      // An entry without '=' is its own name.
      const std::string_view name = entry.substr(0, entry.find('='));
      if (std::find(secret.begin(), secret.end(), name) != secret.end()) {
        text.append(name).append("=").append(kMasked);
      } else {
        text.append(entry);
      }
      text += '\n';
    }
    text += '\n';
    text += services::config::DumpJson(config);
    text += '\n';
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    return std::string();
  };
}

}  // namespace orvane::cmd
