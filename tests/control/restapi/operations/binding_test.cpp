// Binding through the whole runtime: the content checks, then each
// operation's parameters in order; only the first failure is answered.
#include <gtest/gtest.h>

#include "echo_api.h"

namespace orvane::control::restapi::operations {
namespace {

struct BindCase {
  const char* name;
  testsupport::Sent sent;
  unsigned status;
  std::string body;  // the whole error body, or what the handler saw for 204
};

// Each parameter is one request sent through the whole runtime, with the answer and what the
// handler saw as the result.
class BindingTest : public testing::TestWithParam<BindCase> {};

// The one header most cases send, so only the body or the other headers vary.
const std::vector<std::pair<std::string, std::string>> kJson = {
    {"Content-Type", "application/json"}};

TEST_P(BindingTest, AnswersTheFirstFailureOrCallsTheHandler) {
  // A single EchoAPI serves every case. The check of seen() therefore relies on it reflecting only
  // the latest Send, since a 204 case leaves a record behind.
  static EchoAPI api;
  const auto& c = GetParam();
  const auto answer = api.Send(c.sent);
  EXPECT_EQ(answer.status, c.status) << answer.wire;
  if (c.status == 204) {
    // The handler ran, and seen() holds the operation and the body as bound. Members the settings
    // record does not know, such as "x" or the "k" members, are absent from it.
    EXPECT_EQ(api.seen(), c.body);
  } else {
    EXPECT_EQ(api.seen(), "") << "the handler must not run";
    EXPECT_EQ(answer.Header("Content-Type"), "application/json");
    // Error bodies end with a newline that the table's texts leave out.
    EXPECT_EQ(answer.Body(), c.body + "\n");
  }
}

std::string Nested(std::size_t depth) {
  // For depth 2 this gives {"smgwAddress":"a","x":[[]]}. The table uses kMaxJsonDepth - 1 and + 1,
  // which fall on either side of the limit whether or not the outer object counts as a level.
  return "{\"smgwAddress\":\"a\",\"x\":" + std::string(depth, '[') + std::string(depth, ']') + "}";
}

// The settings with `count` of what the reader counts: the object's opening,
// the "," before each further member, the last of them a text of commas,
// which count for nothing.
std::string Members(std::size_t count) {
  std::string body = "{\"smgwAddress\":\"a\"";
  // With the opening brace counted as one, each loop pass adds a comma, and ",\"text\"" adds the
  // last one. For count 4 the body is {"smgwAddress":"a","k2":0,"k3":0,"text":",,,…"}, which gives
  // 1 + 2 + 1 = 4.
  for (std::size_t i = 2; i < count; ++i) body += ",\"k" + std::to_string(i) + "\":0";
  // The string's kMaxJsonValues commas lie inside a text. Since the bounded case passes, the
  // reader does not count characters within strings.
  return body + ",\"text\":\"" + std::string(kMaxJsonValues, ',') + "\"}";
}

// The body is checked before the path: in BodyFailureBeforePathFailure the path "bad name" breaks
// its pattern, yet the missing cls_id is answered. Only when the body is valid does the path
// failure appear. An empty or blank body gives 422 with code 602. A missing Content-Type is
// treated as application/octet-stream. A body on GET or DELETE gets 500. The outform enum is
// case-sensitive.
INSTANTIATE_TEST_SUITE_P(
    Table, BindingTest,
    testing::Values(
        BindCase{"NoBody",
                 {"POST", "/system/settings"},
                 422,
                 R"({"code":602,"message":"body in body is required"})"},
        BindCase{"WhiteSpaceBody",
                 {"POST", "/system/settings", kJson, " \r\n\t"},
                 422,
                 R"({"code":602,"message":"body in body is required"})"},
        BindCase{
            "TruncatedJson",
            {"POST", "/system/settings", kJson, "{"},
            400,
            R"({"code":400,"message":"parsing body body from \"\" failed, because unexpected EOF"})"},
        BindCase{
            "WrongFieldType",
            {"POST", "/system/settings", kJson, R"({"smgwAddress":5})"},
            400,
            R"({"code":400,"message":"parsing body body from \"\" failed, because json: cannot unmarshal number into field SystemSettings.smgwAddress of type string"})"},
        BindCase{
            "TooDeep",
            {"POST", "/system/settings", kJson, Nested(kMaxJsonDepth + 1)},
            400,
            R"({"code":400,"message":"parsing body body from \"\" failed, because exceeded max depth"})"},
        BindCase{"DeepButBounded",
                 {"POST", "/system/settings", kJson, Nested(kMaxJsonDepth - 1)},
                 204,
                 R"(saveSettings body={"smgwAddress":"a"})"},
        BindCase{
            "TooManyValues",
            {"POST", "/system/settings", kJson, Members(kMaxJsonValues + 1)},
            400,
            R"({"code":400,"message":"parsing body body from \"\" failed, because exceeded max values"})"},
        BindCase{"ManyValuesButBounded",
                 {"POST", "/system/settings", kJson, Members(kMaxJsonValues)},
                 204,
                 R"(saveSettings body={"smgwAddress":"a"})"},
        BindCase{"TooLarge",
                 {"POST", "/system/settings", kJson, std::string(kMaxBodyBytes + 1, ' ')},
                 413,
                 R"({"code":413,"message":"http: request body too large"})"},
        BindCase{
            "OtherMediaType",
            {"POST", "/system/settings", {{"Content-Type", "text/plain"}}, "{}"},
            415,
            R"({"code":415,"message":"unsupported media type \"text/plain\", only [application/json] are allowed"})"},
        BindCase{
            "NoMediaType",
            {"POST", "/system/settings", {}, "{}"},
            415,
            R"({"code":415,"message":"unsupported media type \"application/octet-stream\", only [application/json] are allowed"})"},
        BindCase{
            "MalformedMediaType",
            {"POST", "/system/settings", {{"Content-Type", "application/"}}, "{}"},
            400,
            R"({"code":400,"message":"parsing Content-Type header from \"application/\" failed, because mime: expected token after slash"})"},
        BindCase{"MediaTypeCaseAndParameters",
                 {"POST",
                  "/system/settings",
                  {{"Content-Type", "Application/JSON; charset=utf-8"}},
                  R"({"smgwAddress":"127.0.0.5"})"},
                 204,
                 R"(saveSettings body={"smgwAddress":"127.0.0.5"})"},
        BindCase{
            "AcceptAdmitsNoJson",
            {"POST",
             "/system/settings",
             {{"Content-Type", "application/json"}, {"Accept", "text/html"}},
             "{}"},
            406,
            R"({"code":406,"message":"unsupported media type requested, only [application/json] are available"})"},
        BindCase{"BodyOnGet",
                 {"GET", "/system/info", kJson, "{}"},
                 500,
                 R"({"code":500,"message":"no consumer registered for application/json"})"},
        BindCase{"BodyOnDelete",
                 {"DELETE", "/certificates/x", {{"Content-Type", "text/plain"}}, "x"},
                 500,
                 R"({"code":500,"message":"no consumer registered for text/plain"})"},
        BindCase{"RecordRule",
                 {"POST", "/system/settings", kJson, "{}"},
                 422,
                 R"({"code":602,"message":"smgwAddress in body is required"})"},
        BindCase{"BodyFailureBeforePathFailure",
                 {"POST", "/config/mux/bad%20name", kJson, R"({"cls_type":"t"})"},
                 422,
                 R"({"code":602,"message":"cls_id in body is required"})"},
        BindCase{
            "PathFailureAfterAValidBody",
            {"POST", "/config/mux/bad%20name", kJson,
             R"({"cls_id":"1","cls_type":"t","conn_type":"ACTIVE","dest_address":"tcp://127.0.0.1:1"})"},
            422,
            R"({"code":605,"message":"comm_profile in path should match '^[\\d\\p{L}.\\-_]+$'"})"},
        BindCase{"NamePattern",
                 {"GET", "/config/communication/a%20b"},
                 422,
                 R"({"code":605,"message":"name in path should match '^[\\d\\p{L}.\\-_]+$'"})"},
        BindCase{"ClsTypePattern",
                 {"GET", "/config/mux/p/%C3%84/1"},
                 422,
                 R"({"code":605,"message":"cls_type in path should match '^[\\w.-]+$'"})"},
        BindCase{"OutformCase",
                 {"GET", "/certificates?outform=PEM"},
                 422,
                 R"({"code":606,"message":"outform in query should be one of [der pem]"})"},
        BindCase{"NoCredentials",
                 {"GET", "/certificates/requestTlsCert"},
                 401,
                 R"({"code":401,"message":"unauthenticated for invalid credentials"})"},
        BindCase{"MalformedCredentials",
                 {"GET", "/certificates/requestTlsCert", {{"Authorization", "Basic !!"}}},
                 401,
                 R"({"code":401,"message":"unauthenticated for invalid credentials"})"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvane::control::restapi::operations
