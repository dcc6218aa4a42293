// The texts of the enumerations, in the order their failure texts list them.
#pragma once

#include <array>
#include <string_view>

namespace orvane::control::models {

// start_type of a communication profile.
inline constexpr std::string_view kStartManual = "MANUAL";
inline constexpr std::string_view kStartAuto = "AUTO";
// The names combine an optional TLS part, an optional MUX part and MANUAL or AUTO, giving the
// eight types listed below.
inline constexpr std::string_view kStartMuxManual = "MUX_MANUAL";
inline constexpr std::string_view kStartMuxAuto = "MUX_AUTO";
inline constexpr std::string_view kStartTlsManual = "TLS_MANUAL";
inline constexpr std::string_view kStartTlsAuto = "TLS_AUTO";
inline constexpr std::string_view kStartTlsMuxManual = "TLS_MUX_MANUAL";
inline constexpr std::string_view kStartTlsMuxAuto = "TLS_MUX_AUTO";
// The list CheckRequiredEnum checks start_type against. IsTls, IsMultiplex and IsAutoStart each
// pick four of these eight, and MANUAL is the only one in none of the groups.
inline constexpr std::array<std::string_view, 8> kStartTypes = {
    kStartManual,    kStartAuto,    kStartMuxManual,    kStartMuxAuto,
    kStartTlsManual, kStartTlsAuto, kStartTlsMuxManual, kStartTlsMuxAuto};

// conn_type of a multiplex profile.
inline constexpr std::string_view kConnActive = "ACTIVE";
inline constexpr std::string_view kConnPassive = "PASSIVE";
inline constexpr std::string_view kConnActiveFtp = "ACTIVE_FTP";
inline constexpr std::string_view kConnPassiveFtp = "PASSIVE_FTP";
inline constexpr std::string_view kConnActiveHttpsProxy = "ACTIVE_HTTPS_PROXY";
inline constexpr std::string_view kConnPassiveHttpsProxy = "PASSIVE_HTTPS_PROXY";
// Each connection kind comes as an ACTIVE and a PASSIVE variant: plain, FTP or HTTPS proxy.
inline constexpr std::array<std::string_view, 6> kConnTypes = {
    kConnActive,     kConnPassive,          kConnActiveFtp,
    kConnPassiveFtp, kConnActiveHttpsProxy, kConnPassiveHttpsProxy};

// level and outcome of a logbook entry.
inline constexpr std::string_view kLevelInfo = "I";
inline constexpr std::string_view kLevelWarn = "W";
inline constexpr std::string_view kLevelError = "E";
inline constexpr std::string_view kLevelFatal = "F";
// Levels are single letters; F here shares its text with kOutcomeFailure, so the two are told
// apart only by the field they appear in.
inline constexpr std::array<std::string_view, 4> kLevels = {kLevelInfo, kLevelWarn, kLevelError,
                                                            kLevelFatal};
inline constexpr std::string_view kOutcomeSuccess = "S";
inline constexpr std::string_view kOutcomeFailure = "F";
// An outcome is one letter, for success or for failure.
inline constexpr std::array<std::string_view, 2> kOutcomes = {kOutcomeSuccess, kOutcomeFailure};

}  // namespace orvane::control::models
