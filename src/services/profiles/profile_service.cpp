/*
 * Keeps the communication profiles in a map keyed by each profile's Name. The map is loaded once
 * from one JSON file per profile in the store folder and is guarded by a shared mutex: readers
 * take it shared, changes take it unique. A change is written to disk atomically before the map is
 * updated, then published on the bus and recorded in the logbook. Before a save, the ports of
 * active multiplex entries are checked against those of every stored active entry. Methods ending
 * in Locked expect the caller to hold mutex_. Connection tests copy their targets under the lock
 * and dial after releasing it.
 */
#include "services/profiles/profile_service.h"

#include <algorithm>
#include <filesystem>
#include <mutex>

#include "control/models/uri.h"
#include "platform/fsutil/atomic_file.h"
#include "platform/fsutil/file_name.h"
#include "services/errors/errors.h"
#include "services/logbook/events.h"
#include "services/profiles/dial_check.h"
#include "services/profiles/profile_file.h"
#include "services/profiles/topics.h"

namespace orvane::services::profiles {

namespace fs = std::filesystem;
using errors::ErrConflict;
using errors::ErrNotFound;

// SaveProfile returns ErrNtpProfileTaken and ErrProfilePortInUse as they stand; SaveMuxProfile
// returns ErrMuxPortInUse.
const Error ErrNtpProfileTaken = Error::New("Only one NTP profile is allowed");
const Error ErrProfilePortInUse =
    Error::New("An active ip port of one multiplex profile in the profile is already in use");
const Error ErrMuxPortInUse = Error::New("The ip port of the profile is already in use");

namespace {

// Requested on creation; the process's file creation mask applies.
constexpr mode_t kProfileFileMode = 0777;

// The port text of an entry's address, or nothing when it does not read as
// a request URI.
std::optional<std::string> EntryPort(const MultiplexProfile& entry) {
  // An entry without an address is parsed as empty text. Ports are compared as text, so "080" and
  // "80" count as different ports.
  const auto uri = control::models::ParseRequestUri(entry.DestAddress.value_or(""));
  if (!uri) return std::nullopt;
  return uri->Port();
}

// Profile name, "|" and the entry's key: who holds a local port.
std::string PortOwner(const std::string& name, const MultiplexProfile& entry) {
  // For example, profile "a" and entry key "k" give "a|k". The same entry saved again yields the
  // same owner, so it does not conflict with its own stored port.
  return name + "|" + entry.Key();
}

// Maps port text to owner, visiting profiles in name order and entries in list order. When two
// stored active entries share a port, the later one overwrites the earlier. Entries whose address
// does not parse are left out.
std::map<std::string, std::string> CollectActiveMuxPorts(
    const std::map<std::string, CommunicationProfile>& profiles) {
  std::map<std::string, std::string> ports;
  for (const auto& [name, profile] : profiles) {
    if (!profile.IsMultiplex()) continue;
    for (const auto& entry : profile.MuxProfileList()) {
      if (!entry.IsActive()) continue;
      if (auto port = EntryPort(entry)) ports[*port] = PortOwner(name, entry);
    }
  }
  return ports;
}

}  // namespace

CommunicationProfileService::CommunicationProfileService(std::string storePath,
                                                         std::shared_ptr<platform::bus::Bus> bus,
                                                         logbook::LogbookLogger logbook)
    : storePath_(std::move(storePath)),
      bus_(std::move(bus)),
      logbook_(std::move(logbook)),
      log_(platform::log::Root().With({{"ctx", "commProfileService"}})) {}

// The load must succeed; on any load error the caller gets that error and no service.
Result<std::shared_ptr<CommunicationProfileService>> NewCommunicationProfileService(
    const config::Configuration& config, std::shared_ptr<platform::bus::Bus> bus,
    logbook::LogbookLogger logbook) {
  std::shared_ptr<CommunicationProfileService> service(new CommunicationProfileService(
      config.CommunicationProfilePath, std::move(bus), std::move(logbook)));
  if (Error err = service->loadProfiles()) return err;
  return service;
}

Error CommunicationProfileService::loadProfiles() {
  std::unique_lock lock(mutex_);
  // Saves that were cut off before their rename; the profiles' files still
  // hold the previous content.
  for (const std::string& file : platform::fsutil::RemoveLeftoverTempFiles(storePath_)) {
    log_.Info("Removed an unfinished profile write", {{"file", file}});
  }
  std::error_code ec;
  std::vector<std::string> names;
  // The error form of the iterator never throws. A failed open or step ends the loop, and the load
  // then fails as a whole.
  for (fs::directory_iterator it(storePath_, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  if (ec) {
    const Error err = Error::New("open " + storePath_ + ": " + ec.message());
    log_.Crit("Error while reading the content of the store path",
              {{"err", err}, {"storePath", storePath_}});
    return err;
  }
  // Sorting fixes the load order. Two files holding the same Name keep the content of the later
  // file name: if "a.json" and "b.json" both name "x", the profile from "b.json" wins.
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    // One that could not be removed is still no profile.
    if (platform::fsutil::IsLeftoverTempName(name)) continue;
    const std::string file = (fs::path(storePath_) / name).string();
    log_.Debug("Load the profile", {{"file", name}});
    const auto content = platform::fsutil::ReadWholeFile(file);
    if (!content) {
      log_.Error("Error while reading the profile data",
                 {{"err", content.error()}, {"file", file}});
      // One unreadable or unparsable file fails the whole load.
      return content.error();
    }
    auto profile = CommunicationProfile::UnmarshalBinary(*content);
    if (!profile) {
      log_.Error("Error while parsing the profile data",
                 {{"err", profile.error()}, {"file", file}});
      return profile.error();
    }
    // A name that could not be saved again, or that would name a file
    // outside the folder, cannot be a key.
    if (auto fileName = ProfileFileName(*profile); !fileName) {
      log_.Error("Skipped a profile file without a usable name",
                 {{"err", fileName.error()}, {"file", file}});
      continue;
    }
    // The key is the Name inside the file, not the file name. A file "old.json" holding the name
    // "new" is kept as "new", and later saves and deletes use "new.json".
    profiles_[*profile->Name] = std::move(*profile);
  }
  return {};
}

std::vector<CommunicationProfile> CommunicationProfileService::ListProfiles() const {
  std::shared_lock lock(mutex_);
  std::vector<CommunicationProfile> out;
  out.reserve(profiles_.size());
  for (const auto& [name, profile] : profiles_) out.push_back(profile);
  return out;
}

Result<CommunicationProfile> CommunicationProfileService::GetProfile(
    const std::string& name) const {
  std::shared_lock lock(mutex_);
  const auto profile = findLocked(name);
  if (!profile) return profile.error();
  return **profile;
}

// Loading does not enforce a single NTP profile, so when several are stored the first by name is
// returned.
std::optional<CommunicationProfile> CommunicationProfileService::GetNtpProfile() const {
  std::shared_lock lock(mutex_);
  for (const auto& [name, profile] : profiles_) {
    if (profile.IsUseForNtp()) return profile;
  }
  return std::nullopt;
}

Error CommunicationProfileService::SaveProfile(const CommunicationProfile& profile) {
  std::unique_lock lock(mutex_);
  if (profile.IsUseForNtp()) {
    for (const auto& [name, stored] : profiles_) {
      // Names are compared, so saving the current NTP profile again passes, while a second profile
      // under another name is refused.
      if (stored.IsUseForNtp() && stored.Name != profile.Name) return ErrNtpProfileTaken;
    }
  }
  // The port check runs before anything is written, so a refused profile leaves the disk and the
  // map as they were.
  if (!validateMuxProfilesLocked(profile)) return ErrProfilePortInUse;
  return writeLocked(profile, true);
}

// Caller holds the unique lock. When the name is missing or not a plain file name, nothing is
// written; the path built from name + ".json" only serves the log, and the name error is returned.
// The map changes only after a successful write, so memory and disk stay alike. With announce
// false no saved event is published; the multiplex methods publish their own topics.
Error CommunicationProfileService::writeLocked(const CommunicationProfile& profile, bool announce) {
  const std::string name = profile.Name.value_or("");
  const auto fileName = ProfileFileName(profile);
  const std::string file =
      (fs::path(storePath_) / (fileName ? *fileName : name + ".json")).string();
  const Error err = fileName ? platform::fsutil::WriteFileAtomic(file, EncodeProfileFile(profile),
                                                                 kProfileFileMode)
                             : fileName.error();
  if (err) {
    log_.Error("Error while writing the profile content", {{"err", err}, {"file", file}});
    logbook_.Error(logbook::EventProfileSaved, false, "Error while writing the profile content %v",
                   name);
    return err;
  }
  profiles_[name] = profile;
  if (announce) bus_->Publish(kProfileSavedTopic, name);
  logbook_.Info(logbook::EventProfileSaved, true, "Saved profile %v", name);
  return {};
}

Error CommunicationProfileService::DeleteProfile(const std::string& name) {
  std::unique_lock lock(mutex_);
  if (const auto found = findLocked(name); !found) return found.error();
  // The profile leaves the map before its file is removed. When removal fails, the deletion is
  // still published and the removal error is returned.
  profiles_.erase(name);
  // Stored names are plain file names: loading and saving refuse others.
  const std::string file = (fs::path(storePath_) / (name + ".json")).string();
  const Error err = platform::fsutil::RemoveFile(file);
  if (err) {
    log_.Error("Error while removing the profile file", {{"err", err}, {"file", file}});
    logbook_.Info(logbook::EventProfileDeleted, false, "Deleting profile %v", name);
  }
  bus_->Publish(kProfileDeletedTopic, name);
  logbook_.Info(logbook::EventProfileDeleted, true, "Deleted profile %v", name);
  return err;
}

Result<CommunicationProfile> CommunicationProfileService::ActivateProfile(const std::string& name,
                                                                          bool active) {
  // Activation only publishes the request. The stored profile is neither changed nor written,
  // hence the shared lock.
  std::shared_lock lock(mutex_);
  const auto profile = findLocked(name);
  if (!profile) return profile.error();
  bus_->Publish(kProfileActiveTopic, ProfileActivation{name, active});
  logbook_.Info(logbook::EventProfileActivated, true, "Activated profile %v value %v", name,
                active);
  return **profile;
}

Result<const CommunicationProfile*> CommunicationProfileService::findLocked(
    const std::string& name) const {
  const auto it = profiles_.find(name);
  if (it == profiles_.end()) {
    log_.Debug("No profile for name", {{"name", name}});
    return ErrNotFound;
  }
  return &it->second;
}

// Passes an unknown name's ErrNotFound through and answers ErrConflict for a profile that exists
// but is not for multiplexing.
Result<const CommunicationProfile*> CommunicationProfileService::findMuxLocked(
    const std::string& name) const {
  auto profile = findLocked(name);
  if (profile && !(*profile)->IsMultiplex()) {
    log_.Debug("The profile is not for multiplexing", {{"name", name}});
    return ErrConflict;
  }
  return profile;
}

Result<std::vector<MultiplexProfile>> CommunicationProfileService::ListMuxProfiles(
    const std::string& name) const {
  std::shared_lock lock(mutex_);
  const auto profile = findMuxLocked(name);
  if (!profile) return profile.error();
  return (*profile)->MuxProfileList();
}

Result<MultiplexProfile> CommunicationProfileService::GetMuxProfile(
    const std::string& name, const std::string& clsType, const std::string& clsId) const {
  std::shared_lock lock(mutex_);
  const auto profile = findMuxLocked(name);
  if (!profile) return profile.error();
  for (const auto& entry : (*profile)->MuxProfileList()) {
    if (entry.IsSame(clsType, clsId)) return entry;
  }
  log_.Debug("No mux profile", {{"clstype", clsType}});
  return ErrNotFound;
}

Error CommunicationProfileService::SaveMuxProfile(const std::string& name,
                                                  const MultiplexProfile& entry) {
  std::unique_lock lock(mutex_);
  // The port check runs before the lookup, so an unknown name whose entry clashes on a port gets
  // ErrMuxPortInUse rather than ErrNotFound.
  if (!validateMuxPortsLocked(name, entry)) return ErrMuxPortInUse;
  const auto stored = findMuxLocked(name);
  if (!stored) return stored.error();
  // Changes go to a copy, so a failed write leaves the stored profile as it was; writeLocked
  // replaces the map entry only on success.
  CommunicationProfile changed = **stored;
  auto& entries = changed.MuxProfiles ? *changed.MuxProfiles : changed.MuxProfiles.emplace();
  // An entry with the same key is replaced in place and keeps its position; otherwise the new
  // entry is appended.
  const auto same = std::find_if(entries.begin(), entries.end(),
                                 [&](const MultiplexProfile& e) { return e.Key() == entry.Key(); });
  if (same != entries.end()) {
    *same = entry;
  } else {
    entries.push_back(entry);
  }
  if (Error err = writeLocked(changed, false)) return err;
  bus_->Publish(kMuxProfileSavedTopic,
                MuxProfileRef{name, entry.ClsType.value_or(""), entry.ClsID.value_or("")});
  return {};
}

Error CommunicationProfileService::DeleteMuxProfile(const std::string& name,
                                                    const std::string& clsType,
                                                    const std::string& clsId) {
  std::unique_lock lock(mutex_);
  const auto stored = findMuxLocked(name);
  if (!stored) return stored.error();
  CommunicationProfile changed = **stored;
  auto& entries = changed.MuxProfiles ? *changed.MuxProfiles : changed.MuxProfiles.emplace();
  // Every entry with the matching key is removed. When none matches, nothing is written and
  // ErrNotFound is returned.
  const auto removed = std::erase_if(entries, [&](const MultiplexProfile& e) {
    return e.Key() == control::models::MuxKey(clsType, clsId);
  });
  if (removed == 0) {
    log_.Debug("No mux profile", {{"clstype", clsType}});
    return ErrNotFound;
  }
  if (Error err = writeLocked(changed, false)) return err;
  bus_->Publish(kMuxProfileDeletedTopic, MuxProfileRef{name, clsType, clsId});
  return {};
}

Result<MultiplexProfile> CommunicationProfileService::ActivateMuxProfile(const std::string& name,
                                                                         const std::string& clsType,
                                                                         const std::string& clsId,
                                                                         bool active) {
  // Takes no lock of its own: GetMuxProfile holds the shared lock only during the lookup, and the
  // publish happens after it is released. Nothing is stored.
  auto entry = GetMuxProfile(name, clsType, clsId);
  if (entry)
    bus_->Publish(kMuxProfileActiveTopic, MuxProfileActivation{name, clsType, clsId, active});
  return entry;
}

bool CommunicationProfileService::ValidateMuxProfiles(const CommunicationProfile& profile) const {
  std::shared_lock lock(mutex_);
  return validateMuxProfilesLocked(profile);
}

bool CommunicationProfileService::ValidateMuxPorts(const std::string& name,
                                                   const MultiplexProfile& entry) const {
  std::shared_lock lock(mutex_);
  return validateMuxPortsLocked(name, entry);
}

bool CommunicationProfileService::validateMuxProfilesLocked(
    const CommunicationProfile& profile) const {
  // Profiles that are not for multiplexing always pass. An active entry whose address does not
  // parse fails. A port held by another owner fails. For example, with stored profile "a" holding
  // entry "k" on port "8080", saving profile "b" with an active entry on "8080" fails, while
  // saving "a" again passes.
  if (!profile.IsMultiplex()) return true;
  const auto ports = CollectActiveMuxPorts(profiles_);
  const std::string name = profile.Name.value_or("");
  for (const auto& entry : profile.MuxProfileList()) {
    if (!entry.IsActive()) continue;
    const auto port = EntryPort(entry);
    if (!port) return false;
    const auto owner = ports.find(*port);
    if (owner != ports.end() && owner->second != PortOwner(name, entry)) return false;
  }
  return true;
}

bool CommunicationProfileService::validateMuxPortsLocked(const std::string& name,
                                                         const MultiplexProfile& entry) const {
  // Inactive entries always pass. An active entry passes only when its port is free or already
  // held by this same name and key.
  if (!entry.IsActive()) return true;
  const auto port = EntryPort(entry);
  if (!port) return false;
  const auto ports = CollectActiveMuxPorts(profiles_);
  const auto owner = ports.find(*port);
  return owner == ports.end() || owner->second == PortOwner(name, entry);
}

Result<std::vector<CommunicationTestResult>> CommunicationProfileService::TestTargets(
    const std::string& name) const {
  std::shared_lock lock(mutex_);
  const auto found = findLocked(name);
  if (!found) return found.error();
  const CommunicationProfile& profile = **found;
  std::vector<CommunicationTestResult> results;
  // Every target starts as failed, and DialOne sets Success only after a completed dial.
  const auto target = [](std::string resultName, std::optional<std::string> address) {
    CommunicationTestResult r;
    r.Name = std::move(resultName);
    r.DestAddress = std::move(address);
    r.Success = false;
    return r;
  };
  if (profile.IsMultiplex()) {
    // Each entry becomes one target named by its key, inactive entries included.
    for (const auto& entry : profile.MuxProfileList()) {
      results.push_back(target(entry.Key(), entry.DestAddress));
    }
  } else {
    // A profile without a local peer still yields a target; its missing address is dialled as
    // empty text.
    results.push_back(
        target("CLS Local", profile.LocalPeer ? profile.LocalPeer->DestAddress : std::nullopt));
  }
  return results;
}

boost::asio::awaitable<void> CommunicationProfileService::DialTargets(
    std::vector<CommunicationTestResult>& results) const {
  // Takes no lock; the caller must keep results alive until the await ends.
  co_await DialChecks(results, kDialCheckTimeout, log_);
}

Result<std::vector<CommunicationTestResult>> CommunicationProfileService::TestProfile(
    const std::string& name) const {
  // The lock is released once TestTargets returns, so the dials, each bounded by kDialCheckTimeout
  // and all running at once, hold no lock but block this thread.
  auto results = TestTargets(name);
  if (results) RunDialChecks(*results, kDialCheckTimeout, log_);
  return results;
}

}  // namespace orvane::services::profiles
