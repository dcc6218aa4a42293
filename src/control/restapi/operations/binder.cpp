/*
 * Binds one request's inputs and runs the runtime's content checks. CheckContent vets body size,
 * "Content-Type", the body reader and "Accept" before binding starts. A Binder then parses the
 * query once, and each Params::BindRequest calls Text, Flag or Body in turn. Every call appends
 * its failures to failures_ instead of stopping, so later parameters are still bound. Finish,
 * called once at the end, hands all failures over as one composite.
 */
#include "control/restapi/operations/binder.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "control/restapi/operations/media.h"

namespace orvane::control::restapi::operations {

using platform::error::Error;
namespace beast_http = platform::http::beast_http;

namespace {

// The code of every ParseFailure: a header, query or body value that could not be read.
constexpr std::int32_t kCodeParseFailure = 400;

// Go's %v of a list of texts: "[a b]".
std::string ListText(const std::vector<std::string>& values) {
  // An empty list gives "[]".
  std::string out = "[";
  for (std::size_t i = 0; i < values.size(); ++i) out += (i > 0 ? " " : "") + values[i];
  return out + "]";
}

APIError ParseFailure(std::string_view name, std::string_view in, std::string_view value,
                      std::string_view reason) {
  // The message reads "parsing <name> <in> from <quoted value> failed, because <reason>", e.g. for
  // name "Content-Type" and in "header".
  return {kCodeParseFailure,
          "parsing " + std::string(name) + " " + std::string(in) + " from " + models::Quote(value) +
              " failed, because " + std::string(reason),
          {},
          {},
          {}};
}

// Fails when arrays and objects nest deeper than kMaxJsonDepth or the text
// holds more than kMaxJsonValues values, before anything is built. Values are
// counted by what starts one: each "[", "{" and "," outside texts.
platform::error::Error CheckShape(std::string_view text) {
  // Scans the raw text once, without parsing it, so oversized input is refused before any value is
  // allocated. Malformed text can still pass here and is left to the parser.
  std::size_t depth = 0;
  std::size_t values = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      // Skips the escaped character, so an escaped quote does not end the string and brackets
      // inside strings are never counted.
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // The depth is checked before the value is counted, so 65 nested "[" fail on depth even
      // though the value count is still low.
      if (++depth > kMaxJsonDepth) return Error::New("exceeded max depth");
      ++values;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    } else if (c == ',') {
      // Every comma starts another value: "[1,[2,3]]" counts "[", ",", "[", "," for 4 values at
      // depth 2.
      ++values;
    }
    if (values > kMaxJsonValues) return Error::New("exceeded max values");
  }
  return {};
}

bool OnlyWhiteSpace(std::string_view text) {
  // These are the four JSON whitespace characters; an empty text counts as whitespace too.
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
}

}  // namespace

Consumer JSONConsumer() {
  return [](std::string_view body) -> platform::error::Result<models::InputJson> {
    // The shape check runs first, so the parser never sees input past the depth or value limits.
    if (auto error = CheckShape(body)) return error;
    return models::ParseJson(body);
  };
}

std::optional<APIError> CheckContent(const platform::http::Request& request,
                                     const OperationSpec& operation, const MediaTypes& media,
                                     std::optional<Consumer>& consumer) {
  // A request without a body skips every check here, the "Accept" negotiation included.
  if (request.body().empty()) return std::nullopt;
  // The size is checked before any header is read, so an oversized body gets 413 whatever its
  // media type.
  if (request.body().size() > kMaxBodyBytes) {
    return APIError{413, "http: request body too large", {}, {}, {}};
  }
  const auto header = request.find(beast_http::field::content_type);
  // A missing "Content-Type" is treated as "application/octet-stream", which then has to be in
  // `consumes`.
  const std::string value =
      header == request.end() ? "application/octet-stream" : std::string(header->value());
  auto media_type = ParseMediaType(value);
  if (!media_type) return ParseFailure("Content-Type", "header", value, media_type.error().Text());
  if (!MediaTypeAllowed(*media_type, operation.consumes)) {
    return APIError{415,
                    "unsupported media type " + models::Quote(*media_type) + ", only " +
                        ListText(operation.consumes) + " are allowed",
                    {},
                    {},
                    {}};
  }
  // Readers exist only for the media types the operation consumes.
  if (!operation.consumes.empty()) {
    // `consumer` is in/out: when `consumes` is empty, whatever the caller passed is kept, and the
    // 500 below fires only if that is empty too.
    consumer = media.consumer_for(*media_type);
  }
  if (!consumer) return APIError{500, "no consumer registered for " + *media_type, {}, {}, {}};
  const auto accept = request.find(beast_http::field::accept);
  const std::string_view accept_value =
      accept == request.end() ? std::string_view() : std::string_view(accept->value());
  // A missing "Accept" is passed on as an empty text. Only an empty negotiation result is refused,
  // with 406.
  if (NegotiateContentType(accept_value, operation.produces).empty()) {
    return APIError{
        406,
        "unsupported media type requested, only " + ListText(operation.produces) + " are available",
        {},
        {},
        {}};
  }
  return std::nullopt;
}

std::map<std::string, std::string, std::less<>> ParseQuery(std::string_view target) {
  std::map<std::string, std::string, std::less<>> out;
  const std::size_t question = target.find('?');
  if (question == std::string_view::npos) return out;
  // The query runs from after the first '?' up to any '#'. For example, "/p?a=1#x" yields {"a":
  // "1"}.
  std::string_view query = target.substr(question + 1);
  const std::size_t hash = query.find('#');
  if (hash != std::string_view::npos) query = query.substr(0, hash);
  while (!query.empty()) {
    const std::size_t amp = std::min(query.find('&'), query.size());
    const std::string_view pair = query.substr(0, amp);
    // Without a further '&', amp equals the size, so the min removes the whole rest instead of
    // running past the end.
    query.remove_prefix(std::min(amp + 1, query.size()));
    // Empty pairs, as in "a=1&&b=2", are skipped.
    if (pair.empty()) continue;
    // A pair without '=' gives an empty value: "?flag" yields {"flag": ""}.
    const std::size_t equals = std::min(pair.find('='), pair.size());
    const auto key = Unescape(pair.substr(0, equals), true);
    const auto value =
        Unescape(equals < pair.size() ? pair.substr(equals + 1) : std::string_view(), true);
    // A pair with a malformed escape is skipped, as if it had not been sent.
    if (!key || !value) continue;
    // Later duplicates overwrite earlier ones, so "?a=1&a=2" yields a = "2".
    out[*key] = *value;
  }
  return out;
}

bool ParseBoolWord(std::string_view text) {
  static constexpr std::array<std::string_view, 10> kTrue = {
      "true", "1", "yes", "ok", "y", "on", "selected", "checked", "t", "enabled"};
  // Lowercases first, so "Yes" and "ON" are true, while "no", "" and "2" are false.
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return std::find(kTrue.begin(), kTrue.end(), lower) != kTrue.end();
}

// The references must outlive the binder. The query is parsed once here, and every Text call reads
// from it.
Binder::Binder(const platform::http::Request& request, const RouteMatch& route,
               const OperationSpec& operation, const models::FormatRegistry& formats,
               std::optional<Consumer> consumer)
    : request_(request),
      route_(route),
      operation_(operation),
      formats_(formats),
      consumer_(std::move(consumer)),
      query_(ParseQuery(std::string_view(request.target()))) {}

// An undefined name is recorded as a 500 failure and returns null. Callers then return at once and
// leave their output unchanged.
const ParameterSpec* Binder::Spec(std::string_view name) {
  const ParameterSpec* param = operation_.Parameter(name);
  if (param == nullptr) {
    Fail({500, "parameter " + std::string(name) + " is not defined", {}, {}, {}});
  }
  return param;
}

void Binder::Text(std::string_view name, std::string& out) {
  const ParameterSpec* param = Spec(name);
  if (param == nullptr) return;
  if (param->in == "path") {
    const auto found = route_.params.find(param->name);
    // A path parameter missing from the match binds as an empty text.
    out = found == route_.params.end() ? std::string() : found->second;
    // The value is stored even when the pattern fails, so the output holds the rejected text
    // beside the recorded failure. Path values are not checked against an enumeration.
    if (param->regex && !param->regex->PartialMatch(out)) {
      Fail(FromValidation(models::PatternMismatch(param->name, param->in, param->pattern)));
    }
    return;
  }
  const auto found = query_.find(param->name);
  // An empty query value counts as absent.
  if (found != query_.end() && !found->second.empty()) {
    out = found->second;
  } else if (param->default_value) {
    out = *param->default_value;
    // The default is used without the enumeration check below.
    return;
  } else {
    // Absent and without a default, the output keeps its prior value, such as a field initializer.
    return;
  }
  if (!param->enumeration.empty() && std::find(param->enumeration.begin(), param->enumeration.end(),
                                               out) == param->enumeration.end()) {
    std::vector<std::string_view> values(param->enumeration.begin(), param->enumeration.end());
    Fail(FromValidation(models::NotInEnum(param->name, param->in, values)));
  }
}

// This reads only the query, with no default and no enumeration check, so an absent or empty value
// leaves `out` unset.
void Binder::Text(std::string_view name, std::optional<std::string>& out) {
  const ParameterSpec* param = Spec(name);
  if (param == nullptr) return;
  const auto found = query_.find(param->name);
  if (found != query_.end() && !found->second.empty()) out = found->second;
}

void Binder::Flag(std::string_view name, bool& out) {
  const ParameterSpec* param = Spec(name);
  if (param == nullptr) return;
  // Reads path parameters only. A missing parameter or any word other than a boolean word binds
  // false, and no failure is recorded.
  const auto found = route_.params.find(param->name);
  out = found != route_.params.end() && ParseBoolWord(found->second);
}

std::optional<models::InputJson> Binder::BodyJson() {
  const std::string& body = request_.body();
  // An empty or whitespace-only body and a missing reader all fail the same way, as a required
  // body.
  if (body.empty() || OnlyWhiteSpace(body) || !consumer_) {
    Fail(FromValidation(models::Required("body", "body")));
    return std::nullopt;
  }
  auto json = (*consumer_)(body);
  if (!json) {
    // A decode failure is reported with an empty quoted value, since the body itself is not
    // echoed.
    DecodeFailure(json.error().Text());
    return std::nullopt;
  }
  return std::move(json).value();
}

void Binder::DecodeFailure(const std::string& reason) {
  Fail(ParseFailure("body", "body", "", reason));
}

// Rvalue-qualified because it moves failures_ out: call it once, after binding is done.
std::optional<APIError> Binder::Finish() && {
  if (failures_.empty()) return std::nullopt;
  return CompositeError(std::move(failures_));
}

}  // namespace orvane::control::restapi::operations
