// The two line formats of a record: the coloured console line and the
// key=value line of the log file. Pure functions of the record; times are
// written in the local zone.
#pragma once

#include <string>
#include <string_view>

#include "platform/log/logger.h"

namespace orvane::platform::log {

// "crit", "eror", "warn", "info", "dbug".
std::string_view LevelName(Level level);

// The level a setting names: "crit", "error"/"eror", "warn", "info",
// "debug"/"dbug", in exactly that case. Any other text selects debug, so a
// mistyped setting logs more rather than less.
Level LevelFromName(std::string_view name);

// ESC[<colour>m WORD ESC[0m [mm-dd|HH:MM:SS] message, padded so that the pairs
// start 41 characters after the message, then the pairs with coloured keys.
// Always ends with a line feed.
std::string FormatConsole(const Record& record);

// t=<time> lvl=<name> msg=<message> key=value ... and a line feed.
std::string FormatLogfmt(const Record& record);

}  // namespace orvane::platform::log
