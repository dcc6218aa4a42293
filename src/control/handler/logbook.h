// Handler of the logbook fetch: all entries, or those of the days from
// `from` through `to` (each YYYY-MM-DD, either may be left open).
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string_view>

#include "control/handler/entry.h"
#include "control/restapi/operations/logbook.h"

namespace orvane::control::handler {

std::shared_ptr<restapi::operations::FetchLogbookHandler> NewFetchLogbookHandler(
    RuntimePtr runtime);

// A strict YYYY-MM-DD calendar date at 00:00:00 UTC, or nothing.
std::optional<std::chrono::sys_seconds> ParseDay(std::string_view text);

}  // namespace orvane::control::handler
