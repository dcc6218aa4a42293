/*
 * Checks port numbers against a range whose floor depends on their use: 0 for listening and 1 for
 * dialing, up to 65535 for both. ParsePort first checks that the text is all digits, then removes
 * leading zeros and checks the range. CheckPort applies the same range to a value that was already
 * read as an integer, and both report the same error text.
 */
#include "platform/net/port.h"

#include <algorithm>
#include <string>

namespace orvane::platform::net {

using error::Error;
using error::Result;

namespace {

constexpr std::int64_t kMaxPort = 65535;

std::int64_t Lowest(PortUse use) { return use == PortUse::kDial ? 1 : 0; }

Error OutOfRange(std::string_view text, PortUse use) {
  return Error::New("invalid port \"" + std::string(text) + "\": out of range " +
                    std::to_string(Lowest(use)) + "-" + std::to_string(kMaxPort));
}

}  // namespace

Result<std::uint16_t> ParsePort(std::string_view text, PortUse use) {
  if (text.empty()) return Error::New("missing port");
  if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return Error::New("invalid port \"" + std::string(text) + "\": not a decimal number");
  }
  // Leading zeros are no reason to refuse, a long run of digits is.
  const std::string_view digits = text.substr(std::min(text.find_first_not_of('0'), text.size()));
  // After the leading zeros are removed, more than five digits is out of range whatever they are,
  // and this also keeps the sum below small. "000080" reads as 80, and "0000" leaves an empty view
  // that gives 0.
  if (digits.size() > 5) return OutOfRange(text, use);
  std::int64_t value = 0;
  for (char c : digits) value = value * 10 + (c - '0');
  // For example, "70000" fails at the top of the range for either use, and "0" passes for kListen
  // but not for kDial.
  if (value < Lowest(use) || value > kMaxPort) return OutOfRange(text, use);
  return static_cast<std::uint16_t>(value);
}

Result<std::uint16_t> CheckPort(std::int64_t value, PortUse use) {
  if (value < Lowest(use) || value > kMaxPort) return OutOfRange(std::to_string(value), use);
  return static_cast<std::uint16_t>(value);
}

}  // namespace orvane::platform::net
