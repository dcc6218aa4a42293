// A certificate manager over a scratch key store, with the logbook entries
// it writes collected from the bus.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "control/models/logbook_entry.h"
#include "platform/bus/bus.h"
#include "services/certmanager/certificate_manager.h"
#include "services/config/configuration.h"
#include "services/logbook/events.h"
#include "support/log/capture.h"
#include "support/process/process.h"

namespace orvane::services::certmanager::testing {

class CertManagerTest : public ::testing::Test {
 protected:
  CertManagerTest() : config_(std::make_shared<config::Configuration>()) {
    config_->KeystorePath = store_.Path().string();
    config_->SecondaryFile = settings_.File("orvane.properties").string();
    config_->CertCreateOptions.SerialNumber = "1234";
    bus_->Subscribe<control::models::LogbookEntry>(
        logbook::kLogbookTopic, std::function<void(const control::models::LogbookEntry&)>(
                                    [this](const control::models::LogbookEntry& entry) {
                                      std::lock_guard guard(mutex_);
                                      entries_.push_back(entry);
                                    }));
  }

  Result<std::shared_ptr<CertificateManager>> Open() {
    return NewCertificateManager(
        config_, logbook::LogbookLogger(logbook::SubjectCertificateManager, bus_), bus_);
  }
  std::shared_ptr<CertificateManager> OpenOk() {
    auto manager = Open();
    EXPECT_TRUE(manager.ok()) << manager.error().Text();
    return manager ? *manager : nullptr;
  }

  // "<level> <outcome> <event type> <message>" of each entry written so far.
  std::vector<std::string> Entries() {
    bus_->Drain();
    std::lock_guard guard(mutex_);
    std::vector<std::string> out;
    for (const auto& e : entries_) {
      out.push_back(e.Level.value_or("") + " " + e.Outcome.value_or("") + " " +
                    std::to_string(e.EventType.value_or(0)) + " " +
                    std::to_string(e.SubjectIdentity.value_or(0)) + " " + e.Message.value_or(""));
    }
    return out;
  }

  testsupport::log::LogCapture log_;
  testsupport::TempDir store_;
  testsupport::TempDir settings_;
  // Before the bus, so that they outlive it: the bus's worker may still
  // deliver an entry while the fixture is destroyed.
  std::mutex mutex_;
  std::vector<control::models::LogbookEntry> entries_;
  std::shared_ptr<platform::bus::Bus> bus_ = std::make_shared<platform::bus::Bus>();
  std::shared_ptr<config::Configuration> config_;
};

}  // namespace orvane::services::certmanager::testing
