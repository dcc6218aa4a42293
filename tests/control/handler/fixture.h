// The whole API over a real service runtime in a scratch folder, for the
// handler tests: requests go through routing and binding to the handlers.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "control/handler/register.h"
#include "control/restapi/operations/route_table.h"
#include "platform/bus/bus.h"
#include "services/config/configuration.h"
#include "services/runtime/runtime.h"
#include "support/http/exchange.h"
#include "support/process/process.h"

namespace orvane::control::handler {

class HandlerTest : public testing::Test {
 protected:
  HandlerTest() {
    config_->LogbookDbPath = dir_.File("logbooks.data").string();
    config_->SecondaryFile = dir_.File("orvane.properties").string();
    config_->DeviceID = "DEV-42";
    config_->KeystorePath = dir_.File("keyStore").string();
    config_->KeystorePassword = "secret-of-the-test-42";
    config_->CertCreateOptions.SerialNumber = "DEV-42";
    std::filesystem::create_directories(config_->KeystorePath);
    config_->CommunicationProfilePath = dir_.File("profiles").string();
    std::filesystem::create_directories(config_->CommunicationProfilePath);
    // Activated profiles dial the gateway: keep them on loopback, on a port
    // where nothing listens.
    EXPECT_FALSE(config_->SetSmgwHost("127.0.0.1"));
    config_->SmgwPort = 1;
  }
  ~HandlerTest() override {
    if (runtime_) runtime_->ShutDown();
  }

  // Builds the runtime and the API; call after adjusting config_.
  void Start() {
    auto runtime = services::runtime::NewRuntime(bus_, config_);
    ASSERT_TRUE(runtime) << runtime.error().Text();
    runtime_ = *runtime;
    auto spec = restapi::operations::LoadEmbeddedSpec();
    ASSERT_TRUE(spec) << spec.error().Text();
    api_ = restapi::operations::NewOrvaneAPI(*spec);
    RegisterHandlers(*api_, runtime_, {reads_, blocking_});
    serve_ = api_->Serve();
  }

  testsupport::Answer Send(const testsupport::Sent& sent) {
    return testsupport::Exchange(serve_, sent);
  }
  testsupport::Answer Get(const std::string& target) { return Send({"GET", target}); }
  testsupport::Answer PostJson(const std::string& target, const std::string& body) {
    return Send({"POST", target, {{"Content-Type", "application/json"}}, body});
  }

  platform::lane::Lane reads_{"reads", 2};
  platform::lane::Lane blocking_{"blocking", 2};
  testsupport::TempDir dir_;
  std::shared_ptr<platform::bus::Bus> bus_ = std::make_shared<platform::bus::Bus>();
  std::shared_ptr<services::config::Configuration> config_ =
      std::make_shared<services::config::Configuration>();
  std::shared_ptr<services::runtime::Runtime> runtime_;
  std::shared_ptr<restapi::operations::OrvaneAPI> api_;
  platform::http::Handler serve_;
};

}  // namespace orvane::control::handler
