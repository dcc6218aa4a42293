// Reading and writing the records' JSON forms. Records keep their keys in
// declaration order (ordered_json); a key holding nothing is written as null
// unless the record leaves it out when empty. Reading never throws: every
// mismatch becomes an Error.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "control/models/timestamp.h"
#include "platform/error/error.h"

namespace orvane::control::models {

using Json = nlohmann::ordered_json;

// The JSON text of a value, compact; invalid UTF-8 in texts becomes U+FFFD.
std::string DumpJson(const Json& json);
// Parses one JSON text; a truncated text fails with "unexpected EOF".
platform::error::Result<Json> ParseJson(std::string_view text);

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

// A field that is written as null when it holds nothing.
template <class T>
void PutField(Json& object, const char* key, const std::optional<T>& value) {
  object[key] = value ? EncodeValue(*value) : Json(nullptr);
}
// A list that is written as null when it holds nothing.
template <class T>
void PutList(Json& object, const char* key, const std::vector<T>& values) {
  object[key] = values.empty() ? Json(nullptr) : EncodeValue(values);
}
// A field that is left out when it holds nothing, the empty text, 0 or false.
template <class T>
void PutOmitEmpty(Json& object, const char* key, const T& value) {
  if (value != T{}) object[key] = EncodeValue(value);
}
template <class T>
void PutOmitEmpty(Json& object, const char* key, const std::optional<T>& value) {
  if (value) object[key] = EncodeValue(*value);
}

// Reads the fields of one JSON object, keeping the first failure. Absent keys
// leave the target untouched; null clears an optional target and leaves any
// other untouched; list entries that are null are dropped for records and read
// as the zero value for plain values.
class FieldReader {
 public:
  // `record` names the record in failure texts.
  FieldReader(const Json& object, std::string_view record);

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

  bool Decode(const Json& value, const char* key, std::string& out);
  bool Decode(const Json& value, const char* key, bool& out);
  bool Decode(const Json& value, const char* key, std::int32_t& out);
  bool Decode(const Json& value, const char* key, std::int64_t& out);
  bool Decode(const Json& value, const char* key, Timestamp& out);
  template <class Record>
  requires requires(const Json& j) { Record::FromJson(j); }
  bool Decode(const Json& value, const char*, Record& out) {
    auto record = Record::FromJson(value);
    if (!record) {
      error_ = record.error();
      return false;
    }
    out = std::move(record).value();
    return true;
  }
  template <class T>
  bool Decode(const Json& value, const char* key, std::vector<T>& out) {
    if (!value.is_array()) return Mismatch(value, key, "array");
    out.clear();
    for (const Json& entry : value) {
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
  bool Mismatch(const Json& value, const char* key, const char* type);

  const Json& object_;
  std::string record_;
  platform::error::Error error_;
};

// Reads a record from its JSON object; null reads as the empty record.
template <class Record>
platform::error::Result<Record> ReadRecord(const Json& json, std::string_view name,
                                           void (*read_fields)(FieldReader&, Record&)) {
  Record record{};
  if (json.is_null()) return record;
  FieldReader reader(json, name);
  if (!reader.error()) read_fields(reader, record);
  if (reader.error()) return reader.error();
  return record;
}

// Parses a JSON text and reads it as a record.
template <class Record>
platform::error::Result<Record> UnmarshalRecord(std::string_view text) {
  auto json = ParseJson(text);
  if (!json) return json.error();
  return Record::FromJson(*json);
}

}  // namespace orvane::control::models
