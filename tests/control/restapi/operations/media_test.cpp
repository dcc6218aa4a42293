/*
 * Table-driven tests of three media-type helpers: parsing a Content-Type value, checking a type
 * against an allowed list, and choosing an offer from an Accept header. Each case states the exact
 * expected result, or the exact error text for a refused value.
 */
#include "control/restapi/operations/media.h"

#include <gtest/gtest.h>

#include <vector>

namespace orvane::control::restapi::operations {
namespace {

// Parsing trims surrounding spaces, lower-cases type and subtype and drops every parameter, even a
// quoted one that holds a semicolon, as in the third case.
TEST(ParseMediaTypeTest, LowerCaseTypeWithoutParametersOrTheReason) {
  const std::pair<const char*, const char*> ok[] = {
      {"application/json", "application/json"},
      {" Application/JSON ; charset=utf-8", "application/json"},
      {"text/plain; a=\"x;y\"; b=c", "text/plain"},
  };
  for (const auto& [value, type] : ok) {
    const auto parsed = ParseMediaType(value);
    ASSERT_TRUE(parsed) << value;
    EXPECT_EQ(*parsed, type);
  }
  // Each refusal text names the step that failed; an unterminated quoted value counts as an
  // invalid parameter, just like an empty parameter name.
  const std::pair<const char*, const char*> bad[] = {
      {"", "mime: no media type"},
      {"application", "mime: expected slash after first token"},
      {"application/", "mime: expected token after slash"},
      {"application/json x", "mime: unexpected content after media subtype"},
      {"application/json; =x", "mime: invalid media parameter"},
      {"application/json; a=\"x", "mime: invalid media parameter"},
  };
  for (const auto& [value, reason] : bad) {
    const auto parsed = ParseMediaType(value);
    ASSERT_FALSE(parsed) << value;
    EXPECT_EQ(parsed.error().Text(), reason);
  }
}

TEST(MediaTypeAllowedTest, ExactWildcardAndEmptyLists) {
  const std::vector<std::string> json = {"application/json"};
  EXPECT_TRUE(MediaTypeAllowed("application/json", json));
  EXPECT_TRUE(MediaTypeAllowed("APPLICATION/JSON", json));
  EXPECT_FALSE(MediaTypeAllowed("text/plain", json));
  EXPECT_TRUE(MediaTypeAllowed("text/plain", std::vector<std::string>{}));
  EXPECT_TRUE(MediaTypeAllowed("text/plain", std::vector<std::string>{"*/*"}));
  EXPECT_TRUE(MediaTypeAllowed("text/plain", std::vector<std::string>{"text/*"}));
  EXPECT_FALSE(MediaTypeAllowed("textual/plain", std::vector<std::string>{"text/*"}));
}

// An empty Accept picks the offer, and "" means no offer is acceptable; q=0 on the exact type
// excludes it, yet the last case expects the wildcard's q=0.1 to admit the offer anyway.
TEST(NegotiateContentTypeTest, AdmittedOfferOrNothing) {
  const std::vector<std::string> offers = {"application/json"};
  const std::pair<const char*, const char*> cases[] = {
      {"", "application/json"},
      {"application/json", "application/json"},
      {"*/*", "application/json"},
      {"application/*", "application/json"},
      {"text/html, application/json;q=0.5", "application/json"},
      {"text/html", ""},
      {"application/json;q=0", ""},
      {"application/json;q=0, */*;q=0.1", "application/json"},
  };
  for (const auto& [accept, chosen] : cases) {
    EXPECT_EQ(NegotiateContentType(accept, offers), chosen) << accept;
  }
}

}  // namespace
}  // namespace orvane::control::restapi::operations
