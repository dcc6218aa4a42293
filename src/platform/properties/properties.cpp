#include "platform/properties/properties.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <set>

namespace orvane::platform::properties {
namespace {

constexpr int kMaxExpansionDepth = 64;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\f'; }
bool IsLineEnd(char c) { return c == '\n' || c == '\r'; }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// A cursor over the file's text that knows its line number.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  bool AtEnd() const { return pos_ >= text_.size(); }
  char Peek() const { return text_[pos_]; }
  int Line() const { return line_; }
  void Advance() { ++pos_; }

  // Consumes one line end ("\n", "\r" or "\r\n") if there is one.
  bool SkipLineEnd() {
    if (AtEnd() || !IsLineEnd(Peek())) return false;
    if (Peek() == '\r' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '\n') ++pos_;
    ++pos_;
    ++line_;
    return true;
  }
  void SkipBlanks() {
    while (!AtEnd() && IsBlank(Peek())) ++pos_;
  }
  std::string_view RestOfLine() {
    size_t start = pos_;
    while (!AtEnd() && !IsLineEnd(Peek())) ++pos_;
    return text_.substr(start, pos_ - start);
  }

  Error Fail(std::string_view what) const {
    return Error::New("properties: Line " + std::to_string(line_) + ": " + std::string(what));
  }

  // Reads what follows a backslash (already consumed) and appends what it
  // stands for.
  Error Escape(std::string& out) {
    if (AtEnd()) return Fail("premature EOF");
    // A backslash at the end of a line continues the text on the next line,
    // without that line's leading blanks.
    if (SkipLineEnd()) {
      SkipBlanks();
      return {};
    }
    char c = Peek();
    ++pos_;
    switch (c) {
      case 't':
        out += '\t';
        return {};
      case 'n':
        out += '\n';
        return {};
      case 'r':
        out += '\r';
        return {};
      case 'f':
        out += '\f';
        return {};
      case 'u':
        break;
      default:
        out += c;
        return {};
    }
    char32_t cp = 0;
    if (Error err = hex4(cp)) return err;
    // A UTF-16 surrogate pair written as two escapes is one character.
    if (cp >= 0xD800 && cp < 0xDC00 && text_.substr(pos_, 2) == "\\u") {
      size_t saved = pos_;
      pos_ += 2;
      char32_t low = 0;
      if (Error err = hex4(low)) return err;
      if (low >= 0xDC00 && low < 0xE000) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
      } else {
        pos_ = saved;
      }
    }
    if (cp >= 0xD800 && cp < 0xE000) cp = 0xFFFD;  // a lone surrogate is no character
    AppendUtf8(out, cp);
    return {};
  }

 private:
  Error hex4(char32_t& cp) {
    for (int i = 0; i < 4; ++i) {
      if (AtEnd()) return Fail("premature EOF");
      int d = HexDigit(Peek());
      if (d < 0) return Fail("invalid unicode literal");
      cp = cp * 16 + static_cast<char32_t>(d);
      ++pos_;
    }
    return {};
  }

  std::string_view text_;
  size_t pos_ = 0;
  int line_ = 1;
};

Error ParseEntry(Scanner& in, Entry& entry) {
  while (!in.AtEnd()) {
    char c = in.Peek();
    if (IsBlank(c) || c == ':' || c == '=' || IsLineEnd(c)) break;
    in.Advance();
    if (c != '\\') {
      entry.key += c;
    } else if (Error err = in.Escape(entry.key)) {
      return err;
    }
  }
  in.SkipBlanks();
  if (!in.AtEnd() && (in.Peek() == ':' || in.Peek() == '=')) in.Advance();
  in.SkipBlanks();
  while (!in.AtEnd() && !IsLineEnd(in.Peek())) {
    char c = in.Peek();
    in.Advance();
    if (c != '\\') {
      entry.value += c;
    } else if (Error err = in.Escape(entry.value)) {
      return err;
    }
  }
  return {};
}

using Lookup = std::function<Result<std::string>(const std::string& name, int depth)>;

// Replaces each ${NAME} of `text` with lookup(NAME).
Result<std::string> Substitute(std::string_view text, int depth, const Lookup& lookup) {
  std::string out;
  size_t pos = 0;
  while (true) {
    size_t open = text.find("${", pos);
    if (open == std::string_view::npos) break;
    size_t close = text.find('}', open + 2);
    if (close == std::string_view::npos) return Error::New("malformed expression");
    out.append(text.substr(pos, open - pos));
    auto value = lookup(std::string(text.substr(open + 2, close - open - 2)), depth + 1);
    if (!value) return value.error();
    out += *value;
    pos = close + 1;
  }
  out.append(text.substr(pos));
  return out;
}

std::string Environment(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  return value ? value : "";
}

void EscapeControls(char c, std::string& out) {
  switch (c) {
    case '\t':
      out += "\\t";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\r':
      out += "\\r";
      break;
    case '\f':
      out += "\\f";
      break;
    default:
      out += c;
  }
}

// Everything that the parser would otherwise end the key at or interpret.
std::string EscapeKey(std::string_view key) {
  std::string out;
  for (size_t i = 0; i < key.size(); ++i) {
    char c = key[i];
    if (c == '\\' || c == ' ' || c == ':' || c == '=' || ((c == '#' || c == '!') && i == 0)) {
      out += '\\';
      out += c;
    } else {
      EscapeControls(c, out);
    }
  }
  return out;
}

// The parser drops blanks before a value (tab and form feed are always
// escaped) and reads backslashes as escapes.
std::string EscapeValue(std::string_view value) {
  std::string out;
  bool leading = true;
  for (char c : value) {
    if (c == '\\') {
      out += "\\\\";
    } else if (leading && c == ' ') {
      out += "\\ ";
      continue;
    } else {
      EscapeControls(c, out);
    }
    leading = false;
  }
  return out;
}

}  // namespace

std::vector<Entry>::const_iterator Properties::find(std::string_view key) const {
  return std::find_if(entries_.begin(), entries_.end(),
                      [&](const Entry& e) { return e.key == key; });
}

std::optional<std::string> Properties::Raw(std::string_view key) const {
  auto it = find(key);
  if (it == entries_.end()) return std::nullopt;
  return it->value;
}

void Properties::Set(std::string_view key, std::string value) {
  Add(Entry{std::string(key), std::move(value), {}});
}

void Properties::Add(Entry entry) {
  auto found = find(entry.key);
  if (found == entries_.end()) {
    entries_.push_back(std::move(entry));
    return;
  }
  Entry& existing = entries_[static_cast<std::size_t>(found - entries_.begin())];
  existing.value = std::move(entry.value);
  if (!entry.comments.empty()) existing.comments = std::move(entry.comments);
}

void Properties::Merge(const Properties& other) {
  for (const Entry& entry : other.entries_) Add(entry);
}

Result<std::optional<std::string>> Properties::Expanded(std::string_view key) const {
  auto it = find(key);
  if (it == entries_.end()) return std::optional<std::string>();
  // Keys on the current path of nested references, to catch cycles.
  std::set<std::string> active{it->key};
  Lookup lookup = [&](const std::string& name, int depth) -> Result<std::string> {
    if (depth > kMaxExpansionDepth) return Error::New("expansion too deep");
    auto ref = find(name);
    if (ref == entries_.end()) return Environment(name);
    if (!active.insert(name).second) return Error::New("circular reference");
    auto value = Substitute(ref->value, depth, lookup);
    active.erase(name);
    return value;
  };
  auto value = Substitute(it->value, 0, lookup);
  if (!value) {
    return Error::Wrap(value.error().Text() + " in the value of \"" + it->key + "\"",
                       value.error());
  }
  return std::optional<std::string>(std::move(*value));
}

Error Properties::Verify() const {
  for (const Entry& entry : entries_) {
    auto value = Expanded(entry.key);
    if (!value) return value.error();
  }
  return {};
}

Result<Properties> Parse(std::string_view text) {
  Properties props;
  Scanner in(text);
  std::vector<std::string> comments;
  while (!in.AtEnd()) {
    in.SkipBlanks();
    if (in.SkipLineEnd()) continue;
    if (in.AtEnd()) break;
    if (in.Peek() == '#' || in.Peek() == '!') {
      in.Advance();
      in.SkipBlanks();
      comments.emplace_back(in.RestOfLine());
      in.SkipLineEnd();
      continue;
    }
    Entry entry;
    if (Error err = ParseEntry(in, entry)) return err;
    in.SkipLineEnd();
    entry.comments = std::move(comments);
    comments.clear();
    props.Add(std::move(entry));
  }
  return props;
}

std::string Write(const Properties& props) {
  std::string out;
  for (const Entry& entry : props.Entries()) {
    bool hasComment = std::any_of(entry.comments.begin(), entry.comments.end(),
                                  [](const std::string& c) { return !c.empty(); });
    if (hasComment) {
      if (!out.empty()) out += '\n';
      for (const std::string& comment : entry.comments) out += "#" + comment + "\n";
    }
    out += EscapeKey(entry.key) + " = " + EscapeValue(entry.value) + "\n";
  }
  return out;
}

Result<std::string> ExpandEnvironment(std::string_view text) {
  return Substitute(text, 0, [](const std::string& name, int) -> Result<std::string> {
    return Environment(name);
  });
}

}  // namespace orvane::platform::properties
