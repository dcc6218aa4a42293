/*
 * Implements the non-template parts of JSON reading and writing: compact dumping, parsing that
 * turns exceptions into Errors, and FieldReader's decoders for plain values. Each decoder either
 * stores the value and returns true, or records a failure through Mismatch. The failure text names
 * the JSON kind found, the record, the key and the expected type. Once FieldReader holds an error,
 * its template Read skips every further key.
 */
#include "control/models/json_fields.h"

#include <limits>

namespace orvane::control::models {

using platform::error::Error;

namespace {

// Signed, unsigned and floating numbers, and any other type, fall into the default and are named
// number.
const char* KindOf(const InputJson& value) {
  switch (value.type()) {
    case InputJson::value_t::null:
      return "null";
    case InputJson::value_t::boolean:
      return "bool";
    case InputJson::value_t::string:
      return "string";
    case InputJson::value_t::array:
      return "array";
    case InputJson::value_t::object:
      return "object";
    default:
      return "number";
  }
}

template <class Int>
bool FitInteger(const InputJson& value, Int& out) {
  // Unsigned is tested first because nlohmann also counts unsigned numbers as integers;
  // 18446744073709551615 read for int64 exceeds its maximum here and fails instead of being
  // converted. Floating values, even 1.0, fail as well.
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) return false;
    out = static_cast<Int>(number);
    return true;
  }
  if (value.is_number_integer()) {
    const auto number = value.get<std::int64_t>();
    if (number < std::numeric_limits<Int>::min() || number > std::numeric_limits<Int>::max()) {
      return false;
    }
    out = static_cast<Int>(number);
    return true;
  }
  return false;
}

}  // namespace

std::string DumpJson(const Json& json) {
  // Compact (indent -1), non-ASCII characters kept as they are, invalid UTF-8 replaced instead of
  // throwing.
  return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

platform::error::Result<InputJson> ParseJson(std::string_view text) {
  try {
    return InputJson::parse(text);
  } catch (const InputJson::parse_error& e) {
    // The JSON library reports a truncated text as a syntax error at its end.
    if (std::string_view(e.what()).find("unexpected end of input") != std::string_view::npos) {
      return Error::New("unexpected EOF");
    }
    return Error::New(std::string("invalid JSON: ") + e.what());
  } catch (const std::exception& e) {
    return Error::New(std::string("invalid JSON: ") + e.what());
  }
}

FieldReader::FieldReader(const InputJson& object, std::string_view record)
    : object_(object), record_(record) {
  if (!object.is_object()) {
    // Keeps this failure, so every later Read returns at once. Example: an array given for a
    // certificate record gives "json: cannot unmarshal array into CertificateProfile of type
    // object".
    error_ = Error::New(std::string("json: cannot unmarshal ") + KindOf(object) + " into " +
                        record_ + " of type object");
  }
}

bool FieldReader::Mismatch(const InputJson& value, const char* key, const char* type) {
  error_ = Error::New(std::string("json: cannot unmarshal ") + KindOf(value) + " into field " +
                      record_ + "." + key + " of type " + type);
  return false;
}

bool FieldReader::Decode(const InputJson& value, const char* key, std::string& out) {
  if (!value.is_string()) return Mismatch(value, key, "string");
  out = value.get<std::string>();
  return true;
}

bool FieldReader::Decode(const InputJson& value, const char* key, bool& out) {
  if (!value.is_boolean()) return Mismatch(value, key, "bool");
  out = value.get<bool>();
  return true;
}

bool FieldReader::Decode(const InputJson& value, const char* key, std::int32_t& out) {
  // Mismatch returns false, so this yields false with the error set when the number does not fit.
  // Example: 3000000000 exceeds the int32 maximum 2147483647.
  return FitInteger(value, out) || Mismatch(value, key, "int32");
}

bool FieldReader::Decode(const InputJson& value, const char* key, std::int64_t& out) {
  return FitInteger(value, out) || Mismatch(value, key, "int64");
}

bool FieldReader::Decode(const InputJson& value, const char* key, Timestamp& out) {
  if (!value.is_string()) return Mismatch(value, key, "date-time");
  auto parsed = ParseRfc3339(value.get_ref<const std::string&>());
  if (!parsed) {
    // The date parser's text is prefixed with record and key, so the failure names the field that
    // held the bad date.
    error_ = Error::Wrap(record_ + "." + key + ": " + parsed.error().Text(), parsed.error());
    return false;
  }
  out = *parsed;
  return true;
}

}  // namespace orvane::control::models
