/*
 * Exercises the properties parser, merging, reference expansion, verification and writer. Parse
 * turns text into ordered Entries, each with a key, a value and the comments above it. Merge folds
 * a second set into the first. Expanded resolves ${name} against other keys first and then the
 * environment, within limits on depth and size, and Verify applies the same checks to every key.
 * Write renders entries as text that Parse reads back to the same pairs. Errors are Error values
 * whose Text() the tests compare exactly.
 */
#include "platform/properties/properties.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <utility>
#include <vector>

namespace orvane::platform::properties {
namespace {

using KeyValues = std::vector<std::pair<std::string, std::string>>;

// Flattens entries into ordered key/value pairs without comments, so that a whole result compares
// in one EXPECT_EQ.
KeyValues Pairs(const Properties& props) {
  KeyValues out;
  for (const Entry& e : props.Entries()) out.emplace_back(e.key, e.value);
  return out;
}

struct ParseCase {
  const char* name;
  std::string text;
  KeyValues want;
};

TEST(PropertiesParse, Syntax) {
  // A form feed counts as a blank around the key and the separator, but blanks after the value are
  // kept. In "a : =b" only the first separator after the blank is taken, so '=' starts the value.
  // A repeated key keeps the place of its first appearance with the last value. A surrogate pair
  // becomes a single four-byte UTF-8 character.
  const ParseCase cases[] = {
      {"equals", "a=b", {{"a", "b"}}},
      {"blanks around separator, trailing kept", " \t a \f= \t b c  \n", {{"a", "b c  "}}},
      {"colon", "a:b", {{"a", "b"}}},
      {"blank as separator", "a b", {{"a", "b"}}},
      {"blank then one separator only", "a : =b", {{"a", "=b"}}},
      {"no value", "a\nb=\n", {{"a", ""}, {"b", ""}}},
      {"escaped separators in key", "a\\ b\\:c\\=d = v", {{"a b:c=d", "v"}}},
      {"control escapes", "a=\\t\\n\\r\\f", {{"a", "\t\n\r\f"}}},
      {"other escapes give the character", "a=\\q\\\\\\#", {{"a", "q\\#"}}},
      {"unicode", "a=\\u00e9\\u20AC", {{"a", "\xC3\xA9\xE2\x82\xAC"}}},
      {"surrogate pair", "a=\\uD83D\\uDE00", {{"a", "\xF0\x9F\x98\x80"}}},
      {"raw UTF-8", "k\xC3\xA9=\xE2\x82\xAC", {{"k\xC3\xA9", "\xE2\x82\xAC"}}},
      {"continuation drops leading blanks", "a=one\\\n   two\\\r\n\tthree", {{"a", "onetwothree"}}},
      {"continuation at end of file", "a=one\\\n", {{"a", "one"}}},
      {"continued line is not a comment", "a=x\\\n#y", {{"a", "x#y"}}},
      {"CR and CRLF line ends", "a=1\rb=2\r\nc=3", {{"a", "1"}, {"b", "2"}, {"c", "3"}}},
      {"later value, first position", "a=1\nb=2\na=3", {{"a", "3"}, {"b", "2"}}},
      {"comments and empty lines", "# x=1\n  ! y=2\n\n\t\nz=3", {{"z", "3"}}},
      {"hash inside a value", "a=b#c", {{"a", "b#c"}}},
  };
  for (const ParseCase& c : cases) {
    auto props = Parse(c.text);
    ASSERT_TRUE(props) << c.name << ": " << props.error().Text();
    EXPECT_EQ(Pairs(*props), c.want) << c.name;
  }
}

TEST(PropertiesParse, ErrorsNameTheLine) {
  const std::pair<std::string, std::string> cases[] = {
      {"a=\\u12", "properties: Line 1: premature EOF"},
      {"x=1\na=\\u12zz", "properties: Line 2: invalid unicode literal"},
      {"a=1\\\n2\nb=\\uXYZW", "properties: Line 3: invalid unicode literal"},
      {"a=1\r\nb=\\", "properties: Line 2: premature EOF"},
      {"ke\\u00", "properties: Line 1: premature EOF"},
  };
  for (const auto& [text, want] : cases) {
    auto props = Parse(text);
    ASSERT_FALSE(props) << text;
    EXPECT_EQ(props.error().Text(), want);
  }
}

TEST(PropertiesParse, CommentsBelongToTheNextKey) {
  // Both 'head' and 'note' attach to the first 'a'. When 'a' comes again, its comments become "c2"
  // and the empty '#', and "#tail only" after the last key attaches to nothing.
  auto props = Parse("#  head\n!   note\n\na=1\nb=2\n# c2\n#\na=3\n#tail only\n");
  ASSERT_TRUE(props);
  // Two entries, not three, because the repeated 'a' stays a single entry.
  ASSERT_EQ(props->Entries().size(), 2u);
  // The repeated key takes the later comments; trailing comments have no key.
  EXPECT_EQ(props->Entries()[0].comments, (std::vector<std::string>{"c2", ""}));
  EXPECT_TRUE(props->Entries()[1].comments.empty());

  // A repeat with no comments of its own keeps the comments of the first occurrence.
  auto kept = Parse("# first\na=1\na=2\n");
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->Entries()[0].comments, std::vector<std::string>{"first"});
}

TEST(PropertiesMerge, LaterFileWinsAndAppends) {
  auto primary = Parse("# p\na=1\nb=2\n");
  auto secondary = Parse("c=3\n# s\nb=20\n");
  ASSERT_TRUE(primary && secondary);
  Properties merged = *primary;
  // Merge replaces b's value in place and takes the secondary's comment for it, appends c at the
  // end, and leaves a and its comment as they were.
  merged.Merge(*secondary);
  EXPECT_EQ(Pairs(merged), (KeyValues{{"a", "1"}, {"b", "20"}, {"c", "3"}}));
  EXPECT_EQ(merged.Entries()[0].comments, std::vector<std::string>{"p"});
  EXPECT_EQ(merged.Entries()[1].comments, std::vector<std::string>{"s"});
}

struct ExpandCase {
  std::string text;
  std::string key;
  std::string want;  // the value, or the error text
  // Chooses whether want is compared with the expanded value or with the error text.
  bool ok;
};

TEST(PropertiesExpand, References) {
  ::setenv("ORVANE_PROPS_TEST_HOME", "/home/t", 1);
  ::unsetenv("ORVANE_PROPS_TEST_UNSET");
  // A '$' not followed by '{' stays literal. An unset environment variable expands to empty.
  // References inside a referenced value are resolved in turn, and a cycle of any length is an
  // error.
  const ExpandCase cases[] = {
      {"a=${b}/x\nb=${c}\nc=v", "a", "v/x", true},
      {"a=${ORVANE_PROPS_TEST_HOME}/data", "a", "/home/t/data", true},
      {"a=<${ORVANE_PROPS_TEST_UNSET}>", "a", "<>", true},
      {"a=${b}${b}\nb=x", "a", "xx", true},
      {"a=$b $ {c} $", "a", "$b $ {c} $", true},
      // A key of the set hides an environment variable of the same name.
      {"a=${ORVANE_PROPS_TEST_HOME}\nORVANE_PROPS_TEST_HOME=mine", "a", "mine", true},
      {"a=${a}", "a", "circular reference", false},
      {"a=${b}\nb=${c}\nc=${a}", "a", "circular reference", false},
      {"a=${b", "a", "malformed expression", false},
      {"a=${b}\nb=${", "a", "malformed expression", false},
  };
  for (const ExpandCase& c : cases) {
    auto props = Parse(c.text);
    ASSERT_TRUE(props) << c.text;
    auto value = props->Expanded(c.key);
    if (c.ok) {
      ASSERT_TRUE(value) << c.text << ": " << value.error().Text();
      EXPECT_EQ(value->value_or("<none>"), c.want) << c.text;
    } else {
      ASSERT_FALSE(value) << c.text;
      EXPECT_EQ(value.error().Text(), c.want);
      // Verify on the whole set reports the same error text that Expanded gives for the one key.
      EXPECT_EQ(props->Verify().Text(), c.want);
    }
  }
  // The raw value stays as written.
  auto props = Parse("a=${b}\nb=1");
  EXPECT_EQ(props->Raw("a"), "${b}");
  // A key that is absent gives an empty optional, not an error.
  EXPECT_EQ(props->Expanded("none")->has_value(), false);
}

TEST(PropertiesExpand, DepthLimit) {
  // k0 -> k1 -> ... -> kN, each step one nested expansion.
  auto chain = [](int n) {
    Properties props;
    for (int i = 0; i < n; ++i)
      props.Set("k" + std::to_string(i), "${k" + std::to_string(i + 1) + "}");
    props.Set("k" + std::to_string(n), "end");
    return props;
  };
  // chain(n) makes k0..k(n-1) each refer to the next key, and kn holds "end". Sixty-four nested
  // expansions succeed and sixty-five fail.
  auto ok = chain(64).Expanded("k0");
  ASSERT_TRUE(ok) << ok.error().Text();
  EXPECT_EQ(**ok, "end");
  auto deep = chain(65).Expanded("k0");
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().Text(), "expansion too deep");
  // Each key is expanded once and its result reused; a chain checked from
  // its far end (whose keys are then already expanded) is still too deep.
  Properties reversed;
  const Properties long_chain = chain(65);
  // Setting the keys in reverse order makes Verify reach k65 first, then k64, and so on. Each key
  // then finds its reference already expanded, and the depth must still count through those reused
  // results.
  for (auto it = long_chain.Entries().rbegin(); it != long_chain.Entries().rend(); ++it) {
    reversed.Set(it->key, it->value);
  }
  EXPECT_EQ(reversed.Verify().Text(), "expansion too deep");
  EXPECT_FALSE(chain(64).Verify());
}

TEST(PropertiesExpand, SizeAndWorkAreBounded) {
  // Every line doubles the one before: 40 lines would expand to a terabyte.
  std::string doubling = "b0=0123456789\n";
  for (int i = 1; i <= 40; ++i) {
    doubling += "b" + std::to_string(i) + "=${b" + std::to_string(i - 1) + "}${b" +
                std::to_string(i - 1) + "}\n";
  }
  auto props = Parse(doubling);
  ASSERT_TRUE(props);
  EXPECT_EQ(props->Verify().Text(), "expansion too large");
  EXPECT_EQ(props->Expanded("b40").error().Text(), "expansion too large");
  // Up to the limit a value expands in full.
  auto fits = props->Expanded("b16");
  ASSERT_TRUE(fits) << fits.error().Text();
  // b0 holds 10 bytes and each line doubles the one before, so b16 is 10 << 16 = 655360 bytes,
  // within the limit. b17, at 1310720 bytes, is over it.
  EXPECT_EQ((*fits)->size(), 10u << 16);
  EXPECT_EQ(props->Expanded("b17").error().Text(), "expansion too large");

  // Many values, each within the limit, that together would produce too much.
  Properties wide;
  // Each w key expands to kMaxExpandedSize / 2 bytes, within the limit on its own. Verify must
  // also bound the total across keys, so 40 of them fail.
  wide.Set("big", std::string(kMaxExpandedSize / 2, 'x'));
  for (int i = 0; i < 40; ++i) wide.Set("w" + std::to_string(i), "${big}");
  EXPECT_EQ(wide.Verify().Text(), "expansion too large");
}

TEST(PropertiesExpand, EnvironmentReadByFollowsReferences) {
  ::setenv("ORVANE_PROPS_TEST_PW", "s3cret", 1);
  ::unsetenv("ORVANE_PROPS_TEST_UNSET");
  auto props = Parse(
      "pw=${part}-${ORVANE_PROPS_TEST_PW}\npart=${ORVANE_PROPS_TEST_UNSET}${ORVANE_PROPS_TEST_PW}\n"
      "other=${HOME}");
  ASSERT_TRUE(props);
  // Variables are listed in the order they are first read, following 'part'. The unset one comes
  // first, and PW appears once though it is read twice. HOME, read only by 'other', is absent.
  EXPECT_EQ(props->EnvironmentReadBy("pw"),
            (std::vector<std::string>{"ORVANE_PROPS_TEST_UNSET", "ORVANE_PROPS_TEST_PW"}));
  EXPECT_TRUE(props->EnvironmentReadBy("missing").empty());
}

TEST(PropertiesLoad, StopRequestEndsTheWork) {
  std::stop_source stop;
  stop.request_stop();
  // A stop that was already requested makes Parse and Verify fail with ErrStopped. Without a
  // token, Verify on the same set succeeds.
  EXPECT_TRUE(Parse("a=1\n", stop.get_token()).error().Is(ErrStopped));
  auto props = Parse("a=${b}\nb=1\n");
  ASSERT_TRUE(props);
  EXPECT_TRUE(props->Verify(stop.get_token()).Is(ErrStopped));
  EXPECT_FALSE(props->Verify());
}

TEST(PropertiesWrite, Format) {
  // The writer puts " = " between key and value, drops the blanks after a comment mark, writes '!'
  // as '#', and puts an empty line before the comments of an entry that follows another. The
  // fourth case expects both the lone '#' before b and the trailing comment to vanish. Separators
  // and marks inside a value are written as they are.
  const std::pair<std::string, std::string> cases[] = {
      {"a=b", "a = b\n"},
      {"!   note\na=1", "#note\na = 1\n"},
      {"a=1\n# c\n#\n# d\nb=2", "a = 1\n\n#c\n#\n#d\nb = 2\n"},
      {"a=1\n#\nb=2\n# lost", "a = 1\nb = 2\n"},
      {"a\\ b=c", "a\\ b = c\n"},
      {"a=x=y:z#!", "a = x=y:z#!\n"},
  };
  for (const auto& [text, want] : cases) {
    auto props = Parse(text);
    ASSERT_TRUE(props) << text;
    EXPECT_EQ(Write(*props), want) << text;
  }
}

TEST(PropertiesWrite, EveryValueReadsBackTheSame) {
  // Values that start with blanks or comment marks, contain separators, escapes, line breaks or
  // backslashes, end in a backslash, or hold multi-byte UTF-8. Write must escape each so that
  // Parse gives back the same pairs.
  const std::vector<std::string> awkward = {
      "",          "plain",   "C:\\dir\\",
      "\\u12",     "${X}",    "=",
      ":",         "  lead",  " ",
      "trail  ",   "\tfirst", "\fform",
      "a\nb\r\nc", "\\",      "#hash",
      "!bang",     "x\\\ny",  "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"};
  // Keys include the empty key, keys with separators, comment marks, a tab or a line break, and a
  // trailing backslash.
  const std::vector<std::string> keys = {"k",   "a b", "a:b",  "a=b",      "#k", "!k",
                                         "k\\", "\tk", "k\ny", "\xC3\xA9", ""};
  Properties props;
  for (size_t i = 0; i < awkward.size(); ++i) props.Set("v" + std::to_string(i), awkward[i]);
  for (const std::string& key : keys) props.Set(key, key);
  props.Add(Entry{"commented", "1", {"one", "", "  two"}});

  std::string written = Write(props);
  auto back = Parse(written);
  ASSERT_TRUE(back) << back.error().Text() << "\n" << written;
  EXPECT_EQ(Pairs(*back), Pairs(props)) << written;
  // On the way back the leading blanks of "  two" are expected to drop, while the empty comment
  // survives.
  EXPECT_EQ(back->Entries().back().comments, (std::vector<std::string>{"one", "", "two"}));
}

}  // namespace
}  // namespace orvane::platform::properties
