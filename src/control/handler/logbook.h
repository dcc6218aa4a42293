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

// The entries are read on `reads` a batch at a time while the answer is
// written (kBatchBytes of stored records a batch), so a connection holds one
// batch and one piece of the answer, whatever the logbook's size.
std::shared_ptr<restapi::operations::FetchLogbookHandler> NewFetchLogbookHandler(
    RuntimePtr runtime, platform::lane::Lane& reads);
inline constexpr std::size_t kBatchBytes = 16 * 1024;

// A strict YYYY-MM-DD calendar date at 00:00:00 UTC, or nothing.
std::optional<std::chrono::sys_seconds> ParseDay(std::string_view text);

}  // namespace orvane::control::handler
