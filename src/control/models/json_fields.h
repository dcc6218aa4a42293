// Reading and writing the records' JSON forms. Records write their keys in
// declaration order (ordered_json); a key holding nothing is written as null
// unless the record leaves it out when empty. Reading never throws: every
// mismatch becomes an Error.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "control/models/timestamp.h"
#include "platform/error/error.h"

namespace orvane::control::models {

// JSON as the service writes it: objects keep their members in the order
// they were set.
using Json = nlohmann::ordered_json;
// JSON as read from outside (request bodies, files): objects keep their
// members in a map, so reading an object of n members costs n log n rather
// than the n^2 of an insertion-ordered object, whose every insert searches
// the members before it. Readers look members up by key; nothing needs
// their order.
using InputJson = nlohmann::json;

// The JSON text of a value, compact; invalid UTF-8 in texts becomes U+FFFD.
std::string DumpJson(const Json& json);
// Parses one JSON text; a truncated text fails with "unexpected EOF".
platform::error::Result<InputJson> ParseJson(std::string_view text);

// Encoding of field values.
inline Json EncodeValue(const std::string& value) { return value; }
inline Json EncodeValue(bool value) { return value; }
inline Json EncodeValue(std::int32_t value) { return value; }
inline Json EncodeValue(std::int64_t value) { return value; }
inline Json EncodeValue(const Timestamp& value) { return FormatMillis(value); }
template <class Record>
requires requires(const Record& r) { r.ToJson(); }
Json EncodeValue(const Record& record) { return record.ToJson(); }
template <class T>
Json EncodeValue(const std::vector<T>& values) {
  Json array = Json::array();
  for (const T& value : values) array.push_back(EncodeValue(value));
  return array;
}

// Reads the fields of one JSON object, keeping the first failure. Absent keys
// leave the target untouched; null clears an optional target and leaves any
// other untouched; list entries that are null are dropped for records and read
// as the zero value for plain values.
class FieldReader {
 public:
  // `record` names the record in failure texts.
  FieldReader(const InputJson& object, std::string_view record);

  template <class T>
  void Read(const char* key, T& target) {
    if (error_) return;
    const auto found = object_.find(key);
    if (found == object_.end()) return;
    if (found->is_null()) {
      if constexpr (IsOptional<T>::value) target.reset();
      return;
    }
    if constexpr (IsOptional<T>::value) {
      typename T::value_type value{};
      if (Decode(*found, key, value)) target = std::move(value);
    } else {
      Decode(*found, key, target);
    }
  }

  const platform::error::Error& error() const { return error_; }

 private:
  template <class T>
  struct IsOptional : std::false_type {};
  template <class T>
  struct IsOptional<std::optional<T>> : std::true_type {};

  bool Decode(const InputJson& value, const char* key, std::string& out);
  bool Decode(const InputJson& value, const char* key, bool& out);
  bool Decode(const InputJson& value, const char* key, std::int32_t& out);
  bool Decode(const InputJson& value, const char* key, std::int64_t& out);
  bool Decode(const InputJson& value, const char* key, Timestamp& out);
  template <class Record>
  requires requires(const InputJson& j) { Record::FromJson(j); }
  bool Decode(const InputJson& value, const char*, Record& out) {
    auto record = Record::FromJson(value);
    if (!record) {
      error_ = record.error();
      return false;
    }
    out = std::move(record).value();
    return true;
  }
  template <class T>
  bool Decode(const InputJson& value, const char* key, std::vector<T>& out) {
    if (!value.is_array()) return Mismatch(value, key, "array");
    out.clear();
    for (const InputJson& entry : value) {
      if (entry.is_null()) {
        if constexpr (!std::is_class_v<T> || std::is_same_v<T, std::string>) out.emplace_back();
        continue;
      }
      T decoded{};
      if (!Decode(entry, key, decoded)) return false;
      out.push_back(std::move(decoded));
    }
    return true;
  }
  bool Mismatch(const InputJson& value, const char* key, const char* type);

  const InputJson& object_;
  std::string record_;
  platform::error::Error error_;
};

// How a field that holds nothing (no value, an empty list, the empty text, 0
// or false) is written.
enum class WhenEmpty { kNull, kOmit };

template <class Record, class T>
struct FieldSpec {
  const char* key;
  T Record::*member;
  WhenEmpty empty;
};

// A field written as null when it holds nothing.
template <class Record, class T>
constexpr FieldSpec<Record, T> Field(const char* key, T Record::*member) {
  return {key, member, WhenEmpty::kNull};
}
// A field left out when it holds nothing.
template <class Record, class T>
constexpr FieldSpec<Record, T> OmitEmpty(const char* key, T Record::*member) {
  return {key, member, WhenEmpty::kOmit};
}

// The JSON form of one record: its name in failure texts and its fields in
// key order. One list serves both directions, so what is written is what is
// read back.
template <class Record, class... T>
class RecordSchema {
 public:
  constexpr RecordSchema(std::string_view name, FieldSpec<Record, T>... fields)
      : name_(name), fields_(fields...) {}

  Json Write(const Record& record) const {
    Json out = Json::object();
    std::apply([&](const auto&... field) { (WriteField(out, field, record.*field.member), ...); },
               fields_);
    return out;
  }

  // Null reads as the empty record.
  platform::error::Result<Record> Read(const InputJson& json) const {
    Record record{};
    if (json.is_null()) return record;
    FieldReader reader(json, name_);
    std::apply([&](const auto&... field) { (reader.Read(field.key, record.*field.member), ...); },
               fields_);
    if (reader.error()) return reader.error();
    return record;
  }

 private:
  template <class V>
  static bool HoldsNothing(const V& value) {
    if constexpr (requires { value.has_value(); }) {
      return !value.has_value();
    } else {
      return value == V{};
    }
  }
  template <class V>
  static Json Encode(const V& value) {
    if constexpr (requires { value.has_value(); }) {
      return EncodeValue(*value);
    } else {
      return EncodeValue(value);
    }
  }
  template <class V>
  static void WriteField(Json& out, const FieldSpec<Record, V>& field, const V& value) {
    if (!HoldsNothing(value)) {
      out[field.key] = Encode(value);
    } else if (field.empty == WhenEmpty::kNull) {
      out[field.key] = nullptr;
    }
  }

  std::string_view name_;
  std::tuple<FieldSpec<Record, T>...> fields_;
};

// Parses a JSON text and reads it as a record.
template <class Record>
platform::error::Result<Record> UnmarshalRecord(std::string_view text) {
  auto json = ParseJson(text);
  if (!json) return json.error();
  return Record::FromJson(*json);
}

}  // namespace orvane::control::models
