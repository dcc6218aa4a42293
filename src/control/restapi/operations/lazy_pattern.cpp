#include "control/restapi/operations/lazy_pattern.h"

#include <re2/re2.h>

#include <algorithm>

namespace orvane::control::restapi::operations {

namespace {

// An ASCII pattern reads the same as Latin-1 and as UTF-8 text, so its check
// compiles for Latin-1: the same syntax errors, while a Unicode class becomes
// the few ranges below U+0100 instead of thousands of UTF-8 sequences. Any
// other pattern is checked as it will be compiled.
re2::RE2::Options CheckOptions(std::string_view pattern) {
  re2::RE2::Options options(re2::RE2::Quiet);
  const bool ascii = std::all_of(pattern.begin(), pattern.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) {
    options.set_encoding(re2::RE2::Options::EncodingLatin1);
  }
  return options;
}

}  // namespace

platform::error::Result<std::shared_ptr<const LazyPattern>> LazyPattern::Check(
    std::string pattern) {
  const re2::RE2 check(pattern, CheckOptions(pattern));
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
