// A point in time together with the zone offset it was observed in. Logbook
// entries keep the writer's local offset so that their keys and JSON show the
// local date and time.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "platform/error/error.h"

namespace orvane::control::models {

struct Timestamp {
  using Instant = std::chrono::sys_time<std::chrono::nanoseconds>;

  Instant instant{};               // the moment itself, independent of the zone
  std::chrono::seconds offset{0};  // the zone's offset east of UTC at that moment

  bool operator==(const Timestamp&) const = default;
};

// The current time in the process's local zone (TZ).
Timestamp Now();
// `instant` in the process's local zone.
Timestamp InLocalZone(Timestamp::Instant instant);

// RFC 3339 with exactly three fraction digits (truncated), "Z" for a zero
// offset, else ±hh:mm: 2020-01-31T14:05:09.123+01:00.
std::string FormatMillis(const Timestamp& time);
// RFC 3339 with up to nine fraction digits, trailing zeros (and a zero
// fraction) left out: 2020-01-31T14:05:09.12345+01:00.
std::string FormatNanos(const Timestamp& time);

// Reads RFC 3339 with or without a fraction (up to nine digits) and with "Z"
// or a ±hh:mm offset.
platform::error::Result<Timestamp> ParseRfc3339(std::string_view text);

}  // namespace orvane::control::models
