// Properties files: "key = value" lines with comments, escapes and
// continuation lines, several files merged into one ordered set, values that
// refer to other keys or to environment variables with ${NAME}, and a writer
// whose output reads back as the same set.
#pragma once

#include <cstddef>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/error/error.h"

namespace orvane::platform::properties {

using error::Error;
using error::Result;

// Loading (parsing, checking the expansions) ended by a stop request.
extern const Error ErrStopped;

// No expanded value may be larger than this, and one expansion (of a value,
// or of every value when checking a set) produces at most kMaxExpansionWork
// bytes in all: values that refer to each other twice over would otherwise
// double in size with every line.
inline constexpr std::size_t kMaxExpandedSize = 1u << 20;
inline constexpr std::size_t kMaxExpansionWork = 16u << 20;

struct Entry {
  std::string key;
  std::string value;                  // raw, as written in the file (escapes resolved)
  std::vector<std::string> comments;  // the comment lines that stood before the key
};

// An ordered map from key to raw value. Keys keep the position of their first
// appearance.
class Properties {
 public:
  const std::vector<Entry>& Entries() const { return entries_; }

  // The raw value of `key`, or nothing when the set has no such key.
  std::optional<std::string> Raw(std::string_view key) const;

  // Sets the value of `key`, appending the key when it is new.
  void Set(std::string_view key, std::string value);

  // Takes every key of `other`: its value replaces ours, a new key is
  // appended in `other`'s order, and its comments replace ours when it has any.
  void Merge(const Properties& other);

  // The value of `key` with every ${NAME} replaced by the expanded value of key
  // NAME or, when the set has no such key, by the environment variable NAME.
  // Nothing when the set has no such key. Errors: "circular reference",
  // "malformed expression", "expansion too deep", "expansion too large".
  Result<std::optional<std::string>> Expanded(std::string_view key) const;

  // The environment variables that the expansion of `key` reads, directly or
  // through other keys, in the order first read.
  std::vector<std::string> EnvironmentReadBy(std::string_view key) const;

  // Checks that every value expands; each key is expanded once.
  Error Verify(const std::stop_token& stop = {}) const;

  // Adds an entry as the parser sees it: a repeated key takes the later value,
  // keeps its first position and takes the later comments when there are any.
  void Add(Entry entry);

 private:
  friend class Expander;
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view key) const {
      return std::hash<std::string_view>{}(key);
    }
  };
  // The entry of `key`, or nullptr.
  const Entry* find(std::string_view key) const;
  std::vector<Entry> entries_;
  std::unordered_map<std::string, std::size_t, Hash, std::equal_to<>> index_;  // key -> position
};

// Parses the text of a properties file (UTF-8). Errors read
// "properties: Line <n>: <what>".
Result<Properties> Parse(std::string_view text, const std::stop_token& stop = {});

// Renders `props` in the properties syntax, escaped so that Parse gives back
// the same keys, values and non-empty comment blocks.
std::string Write(const Properties& props);

// Replaces each ${NAME} in `text` by the environment variable NAME (empty when
// not set).
Result<std::string> ExpandEnvironment(std::string_view text);

}  // namespace orvane::platform::properties
