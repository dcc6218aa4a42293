// A profile service on a fresh folder, with the bus events and logbook
// entries it produced.
#pragma once

#include <any>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "control/models/logbook_entry.h"
#include "platform/bus/bus.h"
#include "services/config/configuration.h"
#include "services/logbook/events.h"
#include "services/profiles/profile_service.h"
#include "services/profiles/topics.h"
#include "support/process/process.h"

namespace orvane::services::profiles {

// A profile from its JSON text; the test fails loudly on a bad fixture.
inline CommunicationProfile ProfileFrom(const std::string& json) {
  // UnmarshalBinary yields either a profile or an error. The error text goes into the exception,
  // so a malformed fixture names itself instead of failing later as a puzzling assertion.
  auto p = CommunicationProfile::UnmarshalBinary(json);
  if (!p) throw std::runtime_error("bad fixture: " + p.error().Text());
  return *p;
}

// A plain AUTO profile.
inline CommunicationProfile Plain(const std::string& name, bool ntp = false) {
  // The name is spliced into the JSON text unescaped, so a name with a quote or backslash makes
  // ProfileFrom throw. Every result has both peers, retry_times [5], start type AUTO and
  // use_for_ntp taken from ntp.
  return ProfileFrom(R"({"han_peer":{"dest_address":"tcp://127.0.0.2:8000","ext_cert":"AUTO",)"
                     R"("int_cert":"own"},"local_peer":{"dest_address":"tcp://127.0.0.1:9000"},)"
                     R"("name":")" +
                     name + R"(","retry_times":[5],"start_type":"AUTO","use_for_ntp":)" +
                     (ntp ? "true" : "false") + "}");
}

// Only class type, class id, connection type and destination address are set; the tests read an
// entry's key back as type and id joined by "|", e.g. "gas|3".
inline MultiplexProfile Entry(const std::string& type, const std::string& id,
                              const std::string& conn, const std::string& address) {
  MultiplexProfile e;
  e.ClsType = type;
  e.ClsID = id;
  e.ConnType = conn;
  e.DestAddress = address;
  return e;
}

// Built on Plain, so the peers, retry times and use_for_ntp false carry over; only the start type
// and the entry list change.
inline CommunicationProfile Mux(const std::string& name, std::vector<MultiplexProfile> entries) {
  auto p = Plain(name);
  p.StartType = "MUX_AUTO";
  p.MuxProfiles = std::move(entries);
  return p;
}

class ProfileServiceFixture {
 public:
  // The folder is set before any service opens. Each topic gets its own collector tagged with a
  // copy of the topic string, and all of them run on the one shared worker.
  ProfileServiceFixture() {
    config_.CommunicationProfilePath = dir_.Path().string();
    for (auto topic :
         {kProfileSavedTopic, kProfileDeletedTopic, kProfileActiveTopic, kMuxProfileSavedTopic,
          kMuxProfileDeletedTopic, kMuxProfileActiveTopic, logbook::kLogbookTopic}) {
      bus_->Subscribe(
          topic,
          [this, t = std::string(topic)](const std::any& e) {
            // The worker appends while Events() takes the list on the test thread, so both sides
            // hold this mutex.
            std::lock_guard lock(mutex_);
            events_.push_back(Describe(t, e));
          },
          worker_);
    }
  }

  // No delivery may reach the event list after it is gone.
  ~ProfileServiceFixture() {
    for (auto id : ids_) bus_->Unsubscribe(id);
    // Drain runs after the unsubscribes so deliveries already queued finish while the list and
    // mutex still exist.
    bus_->Drain();
  }

  // Each call opens a new service over the same folder, configuration and bus, which is how tests
  // check that a fresh start reads back what was saved. The logger publishes to this bus, so its
  // entries arrive as logbook events.
  Result<std::shared_ptr<CommunicationProfileService>> Open() {
    return NewCommunicationProfileService(
        config_, bus_, logbook::LogbookLogger(logbook::SubjectProfileService, bus_));
  }
  std::shared_ptr<CommunicationProfileService> OpenOk() {
    auto s = Open();
    if (!s) throw std::runtime_error("open failed: " + s.error().Text());
    return *s;
  }

  // Every event so far as one line: the topic and its arguments, or, for
  // the logbook, "logbook <level> <outcome> <type> <subject> <message>".
  std::vector<std::string> Events() {
    // Draining first lets every delivery published before this call land in the list. Moving it
    // out and clearing leaves each call with only what happened since the previous one, so tests
    // call Events() and discard the result to reset.
    bus_->Drain();
    std::lock_guard lock(mutex_);
    auto out = std::move(events_);
    events_.clear();
    return out;
  }

  testsupport::TempDir dir_;
  config::Configuration config_;
  std::shared_ptr<platform::bus::Bus> bus_ = std::make_shared<platform::bus::Bus>();

 private:
  // One worker keeps the order of events across topics.
  std::shared_ptr<platform::bus::Worker> worker_ = std::make_shared<platform::bus::Worker>();

  // Payload types are tried in turn; anything that is none of the four is cast as a logbook entry,
  // and that reference any_cast throws bad_any_cast on any other type. Example: level I, outcome
  // S, type 3, subject 5, message "Saved profile p1" gives "logbook I S 3 5 Saved profile p1".
  // Empty optionals print as "" or 0.
  static std::string Describe(const std::string& topic, const std::any& e) {
    if (const auto* name = std::any_cast<std::string>(&e)) return topic + " " + *name;
    if (const auto* a = std::any_cast<ProfileActivation>(&e)) {
      return topic + " " + a->name + " " + (a->active ? "true" : "false");
    }
    if (const auto* m = std::any_cast<MuxProfileRef>(&e)) {
      return topic + " " + m->name + " " + m->clsType + " " + m->clsId;
    }
    if (const auto* m = std::any_cast<MuxProfileActivation>(&e)) {
      return topic + " " + m->name + " " + m->clsType + " " + m->clsId + " " +
             (m->active ? "true" : "false");
    }
    const auto& l = std::any_cast<const control::models::LogbookEntry&>(e);
    return "logbook " + l.Level.value_or("") + " " + l.Outcome.value_or("") + " " +
           std::to_string(l.EventType.value_or(0)) + " " +
           std::to_string(l.SubjectIdentity.value_or(0)) + " " + l.Message.value_or("");
  }

  std::vector<platform::bus::SubscriptionId> ids_;
  std::mutex mutex_;
  std::vector<std::string> events_;
};

}  // namespace orvane::services::profiles
