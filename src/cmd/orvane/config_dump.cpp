#include "cmd/orvane/config_dump.h"

#include <cstdio>
#include <string>

extern char** environ;

namespace orvane::cmd {

platform::log::Lazy ConfigDump(const services::config::Configuration& config) {
  return [&config]() -> platform::log::Value {
    std::string text;
    for (char** e = environ; *e != nullptr; ++e) {
      text += *e;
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
