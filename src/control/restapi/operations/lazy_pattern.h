// A parameter pattern that is checked when the API definition is analysed
// and compiled when a request first needs it. Compiled, a pattern with a
// Unicode class such as \p{L} holds about 300 KiB (its program and parsed
// classes), which an idle service would keep for nothing.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/error/error.h"

namespace re2 {
class RE2;
}

namespace orvane::control::restapi::operations {

class LazyPattern {
 public:
  // Refuses a pattern that does not compile, with RE2's error text.
  static platform::error::Result<std::shared_ptr<const LazyPattern>> Check(std::string pattern);

  ~LazyPattern();

  // Whether `text` contains a match. Safe to call from several threads.
  bool PartialMatch(std::string_view text) const;

 private:
  explicit LazyPattern(std::string pattern);

  std::string pattern_;
  mutable std::once_flag compiled_;
  mutable std::unique_ptr<const re2::RE2> regex_;
};

}  // namespace orvane::control::restapi::operations
