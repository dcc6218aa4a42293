/*
 * Builds the failures that record validation returns and the rules that produce them. A Check
 * function returns nothing when a value passes, else one failure whose Message mostly starts with
 * the field and where it sits ("alias in body"). FailureList gathers such results into one list
 * failure with code 422, which Flatten opens up again. Lengths count UTF-8 code points through
 * DecodeAt, which Quote also uses to escape values shown in messages. The format registry and the
 * two compiled patterns are function-local statics built once, on first use.
 */
#include "control/models/validation.h"

#include <re2/re2.h>

#include <cstdio>

#include "control/models/timestamp.h"
#include "control/models/uri.h"

namespace orvane::control::models {

namespace {

// A single failure with empty Items; in this file only FailureList::Finish builds a failure that
// has children.
ValidationError Failure(std::int32_t code, std::string message) {
  return ValidationError{code, std::move(message), {}};
}

// Join("alias", "body") gives "alias in body", the start of most messages here.
std::string Join(std::string_view name, std::string_view in) {
  return std::string(name) + " in " + std::string(in);
}

// "<name> in <in> should <bound> <limit> <unit>", e.g. "should be at most 5 chars long".
ValidationError OutOfBounds(std::int32_t code, std::string_view name, std::string_view in,
                            std::string_view bound, std::int64_t limit, std::string_view unit) {
  // TooManyItems("ranges", "body", 5) gives "ranges in body should have at most 5 items".
  return Failure(code, Join(name, in) + " should " + std::string(bound) + " " +
                           std::to_string(limit) + " " + std::string(unit));
}

// The code point that starts at `text[pos]` and its length in bytes; length 0
// when no complete and well-formed UTF-8 sequence starts there.
struct CodePoint {
  unsigned code = 0;
  size_t length = 0;
};

// Reads the sequence length from the lead byte's high bits, requires each following byte to have
// the form 10xxxxxx, and rejects overlong forms (below `min`), values past U+10FFFF and UTF-16
// surrogates. For example, C3 A9 gives (0x03 << 6) | 0x29 = 0xE9 with length 2, while C0 80
// decodes to 0, which is below 0x80 and is rejected.
CodePoint DecodeAt(std::string_view text, size_t pos) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  size_t length;
  unsigned min;
  if (lead < 0x80) return {lead, 1};
  if ((lead & 0xE0) == 0xC0) {
    length = 2, min = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, min = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, min = 0x10000;
  } else {
    return {};
  }
  // A sequence cut off by the end of the text gives length 0 instead of reading past the end.
  if (pos + length > text.size()) return {};
  // 0x7F >> length keeps the lead byte's payload bits: 5 for length 2, 4 for length 3 and 3 for
  // length 4.
  unsigned code = lead & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) {
    if ((byte(pos + i) & 0xC0) != 0x80) return {};
    code = (code << 6) | (byte(pos + i) & 0x3F);
  }
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return {};
  return {code, length};
}

// The pattern is compiled on the first call only; C++ initializes a function-local static once,
// even with concurrent callers.
const RE2& NameRegex() {
  static const RE2 regex(kNamePattern);
  return regex;
}

const RE2& ClsTypeRegex() {
  static const RE2 regex(kClsTypePattern);
  return regex;
}

// A value has a format when that format's parser returns a success.
FormatRegistry MakeDefault() {
  FormatRegistry formats;
  formats.Add("uri", [](std::string_view value) { return ParseRequestUri(value).ok(); });
  formats.Add("date-time", [](std::string_view value) { return ParseRfc3339(value).ok(); });
  return formats;
}

}  // namespace

// Only failures with code 422 are opened, depth first and in order. A list with no Items adds
// nothing, and a non-list failure is returned as it is.
std::vector<ValidationError> Flatten(const ValidationError& error) {
  if (!error.IsList()) return {error};
  std::vector<ValidationError> flat;
  for (const ValidationError& item : error.Items) {
    auto inner = Flatten(item);
    flat.insert(flat.end(), inner.begin(), inner.end());
  }
  return flat;
}

const FormatRegistry& FormatRegistry::Default() {
  static const FormatRegistry formats = MakeDefault();
  return formats;
}

// A later Add under the same name replaces the earlier check.
void FormatRegistry::Add(std::string name, Check check) {
  checks_[std::move(name)] = std::move(check);
}

// std::less<> lets a string_view key be looked up without building a string. Returning nothing
// keeps an unknown format apart from a value that fails a known one.
std::optional<bool> FormatRegistry::Matches(std::string_view name, std::string_view value) const {
  const auto found = checks_.find(name);
  if (found == checks_.end()) return std::nullopt;
  return found->second(value);
}

ValidationError Required(std::string_view name, std::string_view in) {
  return Failure(kCodeRequired, Join(name, in) + " is required");
}

ValidationError TooLong(std::string_view name, std::string_view in, std::int64_t max) {
  return OutOfBounds(kCodeTooLong, name, in, "be at most", max, "chars long");
}

ValidationError TooShort(std::string_view name, std::string_view in, std::int64_t min) {
  return OutOfBounds(kCodeTooShort, name, in, "be at least", min, "chars long");
}

ValidationError PatternMismatch(std::string_view name, std::string_view in,
                                std::string_view pattern) {
  return Failure(kCodePattern, Join(name, in) + " should match '" + std::string(pattern) + "'");
}

// The values ("tcp", "tls") give "should be one of [tcp tls]"; an empty span gives "[]".
ValidationError NotInEnum(std::string_view name, std::string_view in,
                          std::span<const std::string_view> values) {
  std::string list = "[";
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) list += ' ';
    list += values[i];
  }
  list += ']';
  return Failure(kCodeEnum, Join(name, in) + " should be one of " + list);
}

ValidationError Duplicates(std::string_view name, std::string_view in) {
  return Failure(kCodeDuplicates, Join(name, in) + " shouldn't contain duplicates");
}

ValidationError TooManyItems(std::string_view name, std::string_view in, std::int64_t max) {
  return OutOfBounds(kCodeTooManyItems, name, in, "have at most", max, "items");
}

ValidationError TooFewItems(std::string_view name, std::string_view in, std::int64_t min) {
  return OutOfBounds(kCodeTooFewItems, name, in, "have at least", min, "items");
}

ValidationError NotOfFormat(std::string_view name, std::string_view in, std::string_view format,
                            std::string_view value) {
  return Failure(kCodeInvalidType,
                 Join(name, in) + " must be of type " + std::string(format) + ": " + Quote(value));
}

// Uses the pattern code 605; the message is "<name> in <in>: <reason>".
ValidationError InvalidPort(std::string_view name, std::string_view in, std::string_view reason) {
  return Failure(kCodePattern, Join(name, in) + ": " + std::string(reason));
}

// Passing results are dropped, so items_ holds only failures, in the order they were added.
void FailureList::Add(ValidationResult failure) {
  if (failure) items_.push_back(std::move(*failure));
}

// Rvalue-qualified because it moves items_ out; it is called once through std::move, as
// CollectFailures does. With no items it returns nothing, so a record that passes yields no list.
ValidationResult FailureList::Finish() && {
  if (items_.empty()) return std::nullopt;
  return ValidationError{kCodeFailureList, "validation failure list", std::move(items_)};
}

ValidationResult CheckLength(std::string_view name, std::string_view in, std::string_view value,
                             std::int64_t min, std::int64_t max) {
  std::int64_t count = 0;
  // Each complete sequence counts once and each stray byte counts once, so 6E C3 A9 ("né") counts
  // 2, and 6E FF counts 2.
  for (size_t pos = 0; pos < value.size(); ++count) {
    const size_t length = DecodeAt(value, pos).length;
    pos += length == 0 ? 1 : length;
  }
  // The minimum is checked before the maximum.
  if (count < min) return TooShort(name, in, min);
  if (count > max) return TooLong(name, in, max);
  return std::nullopt;
}

ValidationResult CheckEnum(std::string_view name, std::string_view in, std::string_view value,
                           std::span<const std::string_view> values) {
  // The comparison is exact and byte-wise, so case matters.
  for (std::string_view allowed : values) {
    if (value == allowed) return std::nullopt;
  }
  return NotInEnum(name, in, values);
}

ValidationResult CheckFormat(const FormatRegistry& formats, std::string_view name,
                             std::string_view in, std::string_view format, std::string_view value) {
  const auto matches = formats.Matches(format, value);
  // This message names the format and not the field.
  if (!matches) return Failure(kCodeInvalidType, std::string(format) + " is an invalid type name");
  if (!*matches) return NotOfFormat(name, in, format, value);
  return std::nullopt;
}

ValidationResult CheckRequiredEnum(std::string_view name, std::string_view in,
                                   const std::optional<std::string>& value,
                                   std::span<const std::string_view> values) {
  // An absent value fails as Required before any content rule runs.
  if (!value) return Required(name, in);
  return CheckEnum(name, in, *value, values);
}

ValidationResult CheckRequiredFormat(const FormatRegistry& formats, std::string_view name,
                                     std::string_view in, std::string_view format,
                                     const std::optional<std::string>& value) {
  if (!value) return Required(name, in);
  return CheckFormat(formats, name, in, format, *value);
}

bool MatchesNamePattern(std::string_view value) {
  // FullMatch must cover the whole value; because the StringPiece is built from data and size, an
  // embedded NUL is part of the text that has to match.
  return RE2::FullMatch(re2::StringPiece(value.data(), value.size()), NameRegex());
}

bool MatchesClsTypePattern(std::string_view value) {
  return RE2::FullMatch(re2::StringPiece(value.data(), value.size()), ClsTypeRegex());
}

ValidationResult CheckNamePattern(std::string_view name, std::string_view in,
                                  std::string_view value) {
  if (MatchesNamePattern(value)) return std::nullopt;
  return PatternMismatch(name, in, kNamePattern);
}

ValidationResult CheckRequiredNamePattern(std::string_view name, std::string_view in,
                                          const std::optional<std::string>& value) {
  if (!value) return Required(name, in);
  return CheckNamePattern(name, in, *value);
}

std::string Quote(std::string_view text) {
  std::string out = "\"";
  char escape[16];
  for (size_t pos = 0; pos < text.size();) {
    const auto [code, length] = DecodeAt(text, pos);
    // A byte that starts no valid sequence becomes \x and two hex digits (byte FF becomes \xff),
    // and the scan moves on by one byte, so the bytes after it still decode.
    if (length == 0) {
      std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned char>(text[pos]));
      out += escape;
      ++pos;
      continue;
    }
    switch (code) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\v':
        out += "\\v";
        break;
      default:
        // Other C0 controls and DEL are written as \x escapes; for example, 0x1B becomes \x1b.
        if (code < 0x20 || code == 0x7F) {
          std::snprintf(escape, sizeof escape, "\\x%02x", code);
          out += escape;
        } else if ((code >= 0x80 && code < 0xA0) || code == 0x2028 || code == 0x2029) {
          std::snprintf(escape, sizeof escape, "\\u%04x", code);
          out += escape;
        } else {
          // Every other character is copied as its original bytes.
          out.append(text.substr(pos, length));
        }
    }
    pos += length;
  }
  out += '"';
  return out;
}

}  // namespace orvane::control::models
