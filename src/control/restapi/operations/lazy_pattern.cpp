#include "control/restapi/operations/lazy_pattern.h"

#include <re2/re2.h>

namespace orvane::control::restapi::operations {

namespace {

// The check compiles for Latin-1 text: the syntax, and so every error, is
// that of the UTF-8 pattern, while a Unicode class becomes the few ranges
// below U+0100 instead of thousands of UTF-8 sequences. (An API definition is
// JSON, whose texts are valid UTF-8, so the UTF-8 decoding cannot fail later.)
re2::RE2::Options CheckOptions() {
  re2::RE2::Options options(re2::RE2::Quiet);
  options.set_encoding(re2::RE2::Options::EncodingLatin1);
  return options;
}

}  // namespace

platform::error::Result<std::shared_ptr<const LazyPattern>> LazyPattern::Check(
    std::string pattern) {
  const re2::RE2 check(pattern, CheckOptions());
  if (!check.ok()) {
    return platform::error::Error::New(check.error());
  }
  return std::shared_ptr<const LazyPattern>(new LazyPattern(std::move(pattern)));
}

LazyPattern::LazyPattern(std::string pattern) : pattern_(std::move(pattern)) {}

LazyPattern::~LazyPattern() = default;

bool LazyPattern::PartialMatch(std::string_view text) const {
  std::call_once(compiled_,
                 [this] { regex_ = std::make_unique<const re2::RE2>(pattern_, re2::RE2::Quiet); });
  return regex_->ok() &&
         re2::RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), *regex_);
}

}  // namespace orvane::control::restapi::operations
