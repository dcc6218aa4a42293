// The communication profile service: every profile in memory by name, one
// file per profile in the profile folder, the multiplex profiles inside
// their profile, the local port rule of active multiplex profiles, the
// connection test, and an announcement on the bus (topics.h) of every change.
//
// One reader/writer lock guards the profiles. Records handed out are copies:
// what a caller changes in them (such as the connection state the REST layer
// fills in) never reaches the store. Changes are written to the file first
// and become live and announced only when the write worked.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "control/models/communication_profile.h"
#include "control/models/multiplex_profile.h"
#include "control/models/test_result.h"
#include "platform/bus/bus.h"
#include "platform/error/error.h"
#include "platform/log/logger.h"
#include "services/config/configuration.h"
#include "services/logbook/logbook_logger.h"

namespace orvane::services::profiles {

using control::models::CommunicationProfile;
using control::models::CommunicationTestResult;
using control::models::MultiplexProfile;
using platform::error::Error;
using platform::error::Result;

// The save refusals of SaveProfile and SaveMuxProfile; each text is the
// message the REST layer answers with.
extern const Error ErrNtpProfileTaken;   // "Only one NTP profile is allowed"
extern const Error ErrProfilePortInUse;  // a port of the profile's active entries is taken
extern const Error ErrMuxPortInUse;      // the entry's port is taken

class CommunicationProfileService {
 public:
  CommunicationProfileService(const CommunicationProfileService&) = delete;
  CommunicationProfileService& operator=(const CommunicationProfileService&) = delete;

  // Every stored profile, in no particular order.
  std::vector<CommunicationProfile> ListProfiles() const;
  // errors::ErrNotFound when no profile has that name.
  Result<CommunicationProfile> GetProfile(const std::string& name) const;

  // Under one exclusive hold: refuses with ErrNtpProfileTaken when the
  // profile is marked for NTP and another stored profile is too, and with
  // ErrProfilePortInUse when ValidateMuxProfiles fails; then writes the file,
  // stores the profile and announces "commprofile:saved". So two concurrent
  // saves can never both pass these rules.
  Error SaveProfile(const CommunicationProfile& profile);
  // Removes the profile and its file and announces "commprofile:deleted",
  // also when the file could not be removed (that error is returned).
  // errors::ErrNotFound when unknown.
  Error DeleteProfile(const std::string& name);
  // Announces "commprofile:active"; nothing is stored.
  Result<CommunicationProfile> ActivateProfile(const std::string& name, bool active);
  // A stored profile marked for NTP, if any.
  std::optional<CommunicationProfile> GetNtpProfile() const;

  // The multiplex operations answer errors::ErrNotFound for an unknown
  // profile or entry and errors::ErrConflict for a profile whose start type
  // is not a multiplex one.
  Result<std::vector<MultiplexProfile>> ListMuxProfiles(const std::string& name) const;
  Result<MultiplexProfile> GetMuxProfile(const std::string& name, const std::string& clsType,
                                         const std::string& clsId) const;
  // Under one exclusive hold: refuses with ErrMuxPortInUse when
  // ValidateMuxPorts fails, then replaces the entry of the same key (or
  // appends it), rewrites the profile's file and announces
  // "muxprofile:saved". When the write fails nothing changes.
  Error SaveMuxProfile(const std::string& name, const MultiplexProfile& entry);
  // Removes every entry of that key, rewrites the file and announces
  // "muxprofile:deleted". When the write fails nothing changes.
  Error DeleteMuxProfile(const std::string& name, const std::string& clsType,
                         const std::string& clsId);
  // Announces "muxprofile:active"; nothing is stored.
  Result<MultiplexProfile> ActivateMuxProfile(const std::string& name, const std::string& clsType,
                                              const std::string& clsId, bool active);

  // The port rule: no active multiplex entry may listen on a port that an
  // active entry of another owner (profile name and entry key) holds.
  bool ValidateMuxProfiles(const CommunicationProfile& profile) const;
  bool ValidateMuxPorts(const std::string& name, const MultiplexProfile& entry) const;

  // Dials the local peer (plain profiles) or every multiplex entry, all at
  // once, 5 seconds each. Blocks until the last dial has ended: never call
  // it on an I/O thread. errors::ErrNotFound when unknown.
  Result<std::vector<CommunicationTestResult>> TestProfile(const std::string& name) const;
  // TestProfile in two steps, for callers on an I/O thread: what it dials
  // (each result not yet successful; errors::ErrNotFound when unknown), and
  // the dials themselves on the caller's executor, which hold no thread.
  Result<std::vector<CommunicationTestResult>> TestTargets(const std::string& name) const;
  boost::asio::awaitable<void> DialTargets(std::vector<CommunicationTestResult>& results) const;

 private:
  friend Result<std::shared_ptr<CommunicationProfileService>> NewCommunicationProfileService(
      const config::Configuration&, std::shared_ptr<platform::bus::Bus>, logbook::LogbookLogger);
  CommunicationProfileService(std::string storePath, std::shared_ptr<platform::bus::Bus> bus,
                              logbook::LogbookLogger logbook);

  Error loadProfiles();
  // Writes the profile's file; on success stores it and, with `announce`,
  // announces "commprofile:saved". Caller holds the lock exclusively.
  Error writeLocked(const CommunicationProfile& profile, bool announce);
  // The stored profile, or ErrNotFound (and ErrConflict for a profile that
  // is not for multiplexing). Caller holds the lock.
  Result<const CommunicationProfile*> findLocked(const std::string& name) const;
  Result<const CommunicationProfile*> findMuxLocked(const std::string& name) const;
  bool validateMuxProfilesLocked(const CommunicationProfile& profile) const;
  bool validateMuxPortsLocked(const std::string& name, const MultiplexProfile& entry) const;

  std::string storePath_;
  std::shared_ptr<platform::bus::Bus> bus_;
  logbook::LogbookLogger logbook_;
  platform::log::Logger log_;
  mutable std::shared_mutex mutex_;
  std::map<std::string, CommunicationProfile> profiles_;  // by the name inside the record
};

// Builds the service and loads every file of `communicationProfile.path`;
// a folder that cannot be listed, a file that cannot be read or does not
// decode fails it.
Result<std::shared_ptr<CommunicationProfileService>> NewCommunicationProfileService(
    const config::Configuration& config, std::shared_ptr<platform::bus::Bus> bus,
    logbook::LogbookLogger logbook);

}  // namespace orvane::services::profiles
