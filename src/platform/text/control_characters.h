// Texts from outside that name things (addresses, file names, URLs) must not
// hold control characters: a NUL ends the text for every C function that
// reads it, and line breaks split the files and log lines they end up in.
#pragma once

#include <string_view>

namespace orvane::platform::text {

// True when `text` holds a control character: one of U+0000 to U+001F
// (NUL included), U+007F, or U+0080 to U+009F written in UTF-8.
bool HasControlCharacter(std::string_view text);

}  // namespace orvane::platform::text
