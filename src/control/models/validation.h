// Validation failures of the records and the rules they are built from. A
// record's Validate returns nothing when every rule passes, else one list
// ("validation failure list", code 422) of its failures in rule order; the
// failures of a nested record stay grouped as one element of that list. The
// REST layer answers with the first failure of the flattened list.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane::control::models {

// Codes carried by the failures (shown in the REST error body).
inline constexpr std::int32_t kCodeFailureList = 422;
inline constexpr std::int32_t kCodeInvalidType = 601;
inline constexpr std::int32_t kCodeRequired = 602;
inline constexpr std::int32_t kCodeTooLong = 603;
inline constexpr std::int32_t kCodeTooShort = 604;
inline constexpr std::int32_t kCodePattern = 605;
inline constexpr std::int32_t kCodeEnum = 606;
inline constexpr std::int32_t kCodeDuplicates = 610;
inline constexpr std::int32_t kCodeTooManyItems = 611;
inline constexpr std::int32_t kCodeTooFewItems = 612;

struct ValidationError {
  std::int32_t Code = 0;
  std::string Message;
  // The failures of a list, in order; empty for a single failure.
  std::vector<ValidationError> Items;

  bool IsList() const { return Code == kCodeFailureList; }
  bool operator==(const ValidationError&) const = default;
};

using ValidationResult = std::optional<ValidationError>;

// The single failures of `error` in order, lists opened up at any depth.
std::vector<ValidationError> Flatten(const ValidationError& error);

// Named string formats that values are checked against ("uri", "date-time").
class FormatRegistry {
 public:
  using Check = std::function<bool(std::string_view)>;

  // The registry with the formats the records use.
  static const FormatRegistry& Default();

  void Add(std::string name, Check check);
  // Nothing when the format is unknown.
  std::optional<bool> Matches(std::string_view name, std::string_view value) const;

 private:
  std::map<std::string, Check, std::less<>> checks_;
};

// Where the fields of a request body sit, for the failures below.
inline constexpr std::string_view kInBody = "body";

// The failures. `name` is the field's own name, `in` where it sits ("body").
ValidationError Required(std::string_view name, std::string_view in);
ValidationError TooLong(std::string_view name, std::string_view in, std::int64_t max);
ValidationError TooShort(std::string_view name, std::string_view in, std::int64_t min);
ValidationError PatternMismatch(std::string_view name, std::string_view in,
                                std::string_view pattern);
ValidationError NotInEnum(std::string_view name, std::string_view in,
                          std::span<const std::string_view> values);
ValidationError Duplicates(std::string_view name, std::string_view in);
ValidationError TooManyItems(std::string_view name, std::string_view in, std::int64_t max);
ValidationError TooFewItems(std::string_view name, std::string_view in, std::int64_t min);
ValidationError NotOfFormat(std::string_view name, std::string_view in, std::string_view format,
                            std::string_view value);
// An address whose port cannot be used; `reason` names the value.
ValidationError InvalidPort(std::string_view name, std::string_view in, std::string_view reason);

// Collects the failures of one record in rule order.
class FailureList {
 public:
  void Add(ValidationResult failure);
  // The list failure, or nothing when no failure was added.
  ValidationResult Finish() &&;

 private:
  std::vector<ValidationError> items_;
};

// The list failure of `results` in their order, or nothing when all pass.
template <class... Results>
ValidationResult CollectFailures(Results&&... results) {
  FailureList failures;
  (failures.Add(std::forward<Results>(results)), ...);
  return std::move(failures).Finish();
}

// Single-field rules; each returns the failure or nothing.
template <class T>
ValidationResult CheckRequired(std::string_view name, std::string_view in,
                               const std::optional<T>& value) {
  if (!value) return Required(name, in);
  return std::nullopt;
}
// The failures of the first record in `records` that fails, or nothing.
template <class Record>
ValidationResult FirstFailure(const std::vector<Record>& records, const FormatRegistry& formats) {
  for (const Record& record : records) {
    if (auto failure = record.Validate(formats)) return failure;
  }
  return std::nullopt;
}
// Length in characters (UTF-8 code points; a stray byte counts as one).
ValidationResult CheckLength(std::string_view name, std::string_view in, std::string_view value,
                             std::int64_t min, std::int64_t max);
ValidationResult CheckEnum(std::string_view name, std::string_view in, std::string_view value,
                           std::span<const std::string_view> values);
ValidationResult CheckFormat(const FormatRegistry& formats, std::string_view name,
                             std::string_view in, std::string_view format, std::string_view value);

// The rules above on a required text: an absent one fails as Required.
ValidationResult CheckRequiredEnum(std::string_view name, std::string_view in,
                                   const std::optional<std::string>& value,
                                   std::span<const std::string_view> values);
ValidationResult CheckRequiredFormat(const FormatRegistry& formats, std::string_view name,
                                     std::string_view in, std::string_view format,
                                     const std::optional<std::string>& value);

// The name pattern of profiles and certificate aliases: ASCII digits, letters
// of any script, ".", "-" and "_", at least one.
inline constexpr std::string_view kNamePattern = R"(^[\d\p{L}.\-_]+$)";
// The CLS type pattern: ASCII letters, digits, "_", ".", "-", at least one.
inline constexpr std::string_view kClsTypePattern = R"(^[\w.-]+$)";
bool MatchesNamePattern(std::string_view value);
bool MatchesClsTypePattern(std::string_view value);
// The value against kNamePattern, as a pattern failure of `name` in `in`.
ValidationResult CheckNamePattern(std::string_view name, std::string_view in,
                                  std::string_view value);
ValidationResult CheckRequiredNamePattern(std::string_view name, std::string_view in,
                                          const std::optional<std::string>& value);

// Go-style double-quoted text with escapes, as used in failure texts.
std::string Quote(std::string_view text);

}  // namespace orvane::control::models
