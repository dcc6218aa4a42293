// What a logbook entry records: the kind of event and who wrote it.
#pragma once

#include <cstdint>
#include <string_view>

namespace orvane::services::logbook {

using EventType = std::int32_t;
inline constexpr EventType EventConnectorShutdown = 1;
inline constexpr EventType EventConnectorStartup = 2;
inline constexpr EventType EventProfileSaved = 3;
inline constexpr EventType EventProfileDeleted = 4;
inline constexpr EventType EventConnectionStart = 5;
inline constexpr EventType EventConnectionStop = 6;
inline constexpr EventType EventProfileActivated = 9;
inline constexpr EventType EventCertificateCreated = 10;
inline constexpr EventType EventCertificateDeleted = 11;

using SubjectIdentity = std::int32_t;
inline constexpr SubjectIdentity SubjectConnector = 1;
inline constexpr SubjectIdentity SubjectConnectorService = 2;
inline constexpr SubjectIdentity SubjectProfileService = 5;
inline constexpr SubjectIdentity SubjectCertificateManager = 9;

// The bus topic; its events are control::models::LogbookEntry values.
inline constexpr std::string_view kLogbookTopic = "logbook:event";

}  // namespace orvane::services::logbook
