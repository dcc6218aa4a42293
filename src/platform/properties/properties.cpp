/*
 * Reads properties text into entries that keep their order, are indexed by key and carry the
 * comments above them. It expands ${name} references in values and writes entries back with
 * escapes that the parser undoes. Parse moves a Scanner over the text and passes each key and
 * value to Add, where a repeated key replaces the earlier value in its original place. Expander
 * resolves a reference from the same set, or else from the environment, and keeps each key's
 * result. It limits nesting depth, value size and total work, and Verify runs one Expander over
 * every entry so that this cache is shared.
 */
#include "platform/properties/properties.h"

#include <algorithm>
#include <cstdlib>
#include <unordered_set>

namespace orvane::platform::properties {

// Parse and Verify return this between entries once a stop is requested.
const Error ErrStopped = Error::New("loading stopped");

namespace {

// A value may pass through at most 64 nested references; a reference at a 65th level fails as too
// deep.
constexpr int kMaxExpansionDepth = 64;

// Form feed counts as a blank here, but newline does not.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\f'; }
bool IsLineEnd(char c) { return c == '\n' || c == '\r'; }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Writes a code point as 1 to 4 UTF-8 bytes; 0xE9, for example, becomes 0xC3 0xA9. Escape passes
// at most 0x10FFFF, because a surrogate pair combines to no more than that and lone surrogates are
// replaced before this call.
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
  // Peek may only be called when AtEnd is false.
  char Peek() const { return text_[pos_]; }
  int Line() const { return line_; }
  void Advance() { ++pos_; }

  // Consumes one line end ("\n", "\r" or "\r\n") if there is one.
  bool SkipLineEnd() {
    if (AtEnd() || !IsLineEnd(Peek())) return false;
    // "\r\n" is consumed as one line end, so the line count rises by one, not two.
    if (Peek() == '\r' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '\n') ++pos_;
    ++pos_;
    ++line_;
    return true;
  }
  void SkipBlanks() {
    while (!AtEnd() && IsBlank(Peek())) ++pos_;
  }
  // Stops before the line end and leaves it for the caller to consume.
  std::string_view RestOfLine() {
    size_t start = pos_;
    while (!AtEnd() && !IsLineEnd(Peek())) ++pos_;
    return text_.substr(start, pos_ - start);
  }

  // Line numbers start at 1 and rise with each line end consumed, so the error names the line
  // where the scan stopped.
  Error Fail(std::string_view what) const {
    return Error::New("properties: Line " + std::to_string(line_) + ": " + std::string(what));
  }

  // Reads what follows a backslash (already consumed) and appends what it
  // stands for.
  Error Escape(std::string& out) {
    // A backslash as the last character of the text is an error, not a literal backslash.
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
        // Any other character, including backslash, space, ':', '=', '#' and '!', stands for
        // itself; this undoes the escapes that EscapeKey and EscapeValue write.
        out += c;
        return {};
    }
    char32_t cp = 0;
    if (Error err = hex4(cp)) return err;
    // A UTF-16 surrogate pair written as two escapes is one character.
    if (cp >= 0xD800 && cp < 0xDC00 && text_.substr(pos_, 2) == "\\u") {
      // The position is saved so that a second escape that is not a low surrogate can be read
      // again as its own character.
      size_t saved = pos_;
      pos_ += 2;
      char32_t low = 0;
      if (Error err = hex4(low)) return err;
      if (low >= 0xDC00 && low < 0xE000) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
      } else {
        // Rewinding leaves the second escape for the caller's loop, and the high surrogate alone
        // becomes U+FFFD below.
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
      // cp must start at 0, as every caller sets it; four hex digits give at most 0xFFFF.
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
    // The key ends at the first unescaped blank, ':', '=' or line end; escaped ones become part of
    // the key.
    if (IsBlank(c) || c == ':' || c == '=' || IsLineEnd(c)) break;
    in.Advance();
    if (c != '\\') {
      entry.key += c;
    } else if (Error err = in.Escape(entry.key)) {
      return err;
    }
  }
  in.SkipBlanks();
  // At most one separator is consumed, so "a == b" gives the key "a" and the value "= b".
  if (!in.AtEnd() && (in.Peek() == ':' || in.Peek() == '=')) in.Advance();
  in.SkipBlanks();
  // The value keeps any blanks at its end, and a backslash at the end of a line joins the next
  // line to it.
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

std::string Environment(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  // An unset variable gives an empty string, the same as a variable set to empty.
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
    // '#' and '!' need an escape only at the start of the key, where Parse would take the line for
    // a comment.
    if (c == '\\' || c == ' ' || c == ':' || c == '=' || ((c == '#' || c == '!') && i == 0)) {
      out += '\\';
      out += c;
    } else {
      // Tab, newline, carriage return and form feed are written as escapes; every other byte,
      // UTF-8 included, passes through unchanged.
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

// Expands the values of one set. A key's expanded value is kept once made,
// with the depth of the references below it, and reused by every later
// reference: each key is expanded once however often it is referred to.
class Expander {
 public:
  explicit Expander(const Properties& set) : set_(set) {}

  // Returns a copy because the view that Key returns points into this Expander's cache.
  Result<std::string> Value(const Entry& entry) {
    int height = 0;
    auto value = Key(entry, 0, height);
    if (!value) return value.error();
    return std::string(*value);
  }
  // Expands only for the error and for the environment names it records; the value itself is
  // thrown away.
  Error Check(const Entry& entry) {
    int height = 0;
    return Key(entry, 0, height).error();
  }
  const std::vector<std::string>& EnvironmentRead() const { return environment_read_; }

 private:
  struct Done {
    std::string value;
    int height;  // nesting of the deepest reference below the key
  };

  // The expanded value of `entry`, expanded at nesting `depth`; `height`
  // receives the nesting of the deepest reference below it.
  Result<std::string_view> Key(const Entry& entry, int depth, int& height) {
    height = 0;
    // A value without "${" is returned as it is, with height 0, and is not cached.
    if (entry.value.find("${") == std::string::npos) return std::string_view(entry.value);
    if (auto done = done_.find(&entry); done != done_.end()) {
      height = done->second.height;
      // Reusing a cached key still obeys the depth limit: a key of height 60 reached at depth 10
      // gives 70, which fails.
      if (depth + height > kMaxExpansionDepth) return Error::New("expansion too deep");
      return std::string_view(done->second.value);
    }
    // A key that is already on the current path means a cycle, such as a=${b} with b=${a}.
    if (!active_.insert(&entry).second) return Error::New("circular reference");
    auto value = Substitute(entry.value, depth, height);
    active_.erase(&entry);
    if (!value) return value.error();
    // Only successful expansions are stored; a failed key is expanded again if it is reached
    // later.
    auto& done = done_[&entry];
    done = Done{std::move(*value), height};
    return std::string_view(done.value);
  }

  Result<std::string> Substitute(std::string_view text, int depth, int& height) {
    std::string out;
    std::size_t pos = 0;
    while (true) {
      std::size_t open = text.find("${", pos);
      if (open == std::string_view::npos) break;
      std::size_t close = text.find('}', open + 2);
      // A "${" with no later '}' fails the whole value.
      if (close == std::string_view::npos) return Error::New("malformed expression");
      if (Error e = Append(out, text.substr(pos, open - pos))) return e;
      const std::string_view name = text.substr(open + 2, close - open - 2);
      if (depth + 1 > kMaxExpansionDepth) return Error::New("expansion too deep");
      int below = 0;
      // A name that is not a key falls back to the environment, so a name defined in neither place
      // expands to empty.
      if (const Entry* ref = set_.find(name)) {
        auto value = Key(*ref, depth + 1, below);
        if (!value) return value.error();
        if (Error e = Append(out, *value)) return e;
      } else if (Error e = Append(out, ReadEnvironment(std::string(name)))) {
        return e;
      }
      // The height is one more than the deepest height below any reference. With a=${b}, b=${c}
      // and c=x, c has height 0, b has 1 and a has 2; an environment reference counts 1.
      height = std::max(height, below + 1);
      pos = close + 1;
    }
    if (Error e = Append(out, text.substr(pos))) return e;
    return out;
  }

  Error Append(std::string& out, std::string_view piece) {
    // work_ adds up every byte appended for any value in this Expander, so a piece copied by many
    // references still reaches kMaxExpansionWork.
    work_ += piece.size();
    if (out.size() + piece.size() > kMaxExpandedSize || work_ > kMaxExpansionWork) {
      return Error::New("expansion too large");
    }
    out.append(piece);
    return {};
  }

  std::string ReadEnvironment(const std::string& name) {
    // Each name is recorded once, in the order it was first read.
    if (std::find(environment_read_.begin(), environment_read_.end(), name) ==
        environment_read_.end()) {
      environment_read_.push_back(name);
    }
    return Environment(name);
  }

  const Properties& set_;
  std::unordered_map<const Entry*, Done> done_;
  std::unordered_set<const Entry*> active_;  // the keys on the current path of references
  std::vector<std::string> environment_read_;
  std::size_t work_ = 0;
};

const Entry* Properties::find(std::string_view key) const {
  auto it = index_.find(key);
  // index_ holds positions in entries_, not pointers to the entries.
  return it == index_.end() ? nullptr : &entries_[it->second];
}

std::optional<std::string> Properties::Raw(std::string_view key) const {
  const Entry* entry = find(key);
  if (!entry) return std::nullopt;
  return entry->value;
}

void Properties::Set(std::string_view key, std::string value) {
  Add(Entry{std::string(key), std::move(value), {}});
}

void Properties::Add(Entry entry) {
  // A new position is recorded only for a new key; a repeated key keeps its first position, so the
  // order is the order in which keys first appear.
  auto [it, added] = index_.try_emplace(entry.key, entries_.size());
  if (added) {
    entries_.push_back(std::move(entry));
    return;
  }
  Entry& existing = entries_[it->second];
  existing.value = std::move(entry.value);
  // A later definition replaces the value, but the earlier comments stay unless the new entry
  // brings comments of its own.
  if (!entry.comments.empty()) existing.comments = std::move(entry.comments);
}

void Properties::Merge(const Properties& other) {
  // Keys that both sets hold take the value from other; new keys follow in other's order.
  for (const Entry& entry : other.entries_) Add(entry);
}

Result<std::optional<std::string>> Properties::Expanded(std::string_view key) const {
  const Entry* entry = find(key);
  if (!entry) return std::optional<std::string>();
  // Each call makes a fresh Expander, so nothing is cached from one call to the next.
  auto value = Expander(*this).Value(*entry);
  if (!value) return value.error();
  return std::optional<std::string>(std::move(*value));
}

std::vector<std::string> Properties::EnvironmentReadBy(std::string_view key) const {
  const Entry* entry = find(key);
  if (!entry) return {};
  Expander expander(*this);
  (void)expander.Check(*entry);
  // The Check error is ignored, so names read before a failure are still returned.
  return expander.EnvironmentRead();
}

Error Properties::Verify(const std::stop_token& stop) const {
  // One Expander serves every entry, so a key that many others refer to is expanded only once.
  Expander expander(*this);
  for (const Entry& entry : entries_) {
    if (stop.stop_requested()) return ErrStopped;
    if (Error e = expander.Check(entry)) return e;
  }
  return {};
}

Result<Properties> Parse(std::string_view text, const std::stop_token& stop) {
  Properties props;
  Scanner in(text);
  // Comment lines gather here until the next entry takes them all; blank lines do not clear them,
  // and comments after the last entry are dropped.
  std::vector<std::string> comments;
  while (!in.AtEnd()) {
    if (stop.stop_requested()) return ErrStopped;
    in.SkipBlanks();
    if (in.SkipLineEnd()) continue;
    if (in.AtEnd()) break;
    if (in.Peek() == '#' || in.Peek() == '!') {
      in.Advance();
      in.SkipBlanks();
      // The stored text leaves out the marker and the blanks after it, so "#  note" is kept as
      // "note".
      comments.emplace_back(in.RestOfLine());
      in.SkipLineEnd();
      continue;
    }
    Entry entry;
    if (Error err = ParseEntry(in, entry)) return err;
    // ParseEntry stops before the line end, so it is consumed here.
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
      // A blank line separates a commented entry from the one before it; an entry whose comments
      // are all empty is written without them.
      if (!out.empty()) out += '\n';
      // '#' is added with no space after it, and Parse strips the blanks after the marker in any
      // case.
      for (const std::string& comment : entry.comments) out += "#" + comment + "\n";
    }
    // Key and value are always joined by " = ", and their escapes are undone by Parse's Escape.
    out += EscapeKey(entry.key) + " = " + EscapeValue(entry.value) + "\n";
  }
  return out;
}

// The set has no keys, so every ${name} in the text is read from the environment: "${HOME}/x"
// becomes the value of HOME followed by "/x".
Result<std::string> ExpandEnvironment(std::string_view text) {
  // A set without keys: every reference names an environment variable.
  return Expander(Properties()).Value(Entry{"", std::string(text), {}});
}

}  // namespace orvane::platform::properties
