/*
 * Adapts the gateway's connector::Connector to the ChannelConnector interface. RealConnector owns
 * one Connector built from the given executors and forwards each override to it with the same
 * arguments, moving the channel configs through. NewConnector is the only route to that class from
 * outside this file, and it returns the class as a unique_ptr to the interface.
 */
#include "services/connectorservice/channel_connector.h"

namespace orvane::services::connectorservice {

namespace {

class RealConnector final : public ChannelConnector {
 public:
  explicit RealConnector(std::vector<boost::asio::any_io_executor> executors)
      : connector_(std::move(executors)) {}

  platform::error::Error StartClsChannel(connector::ClsChannelConfig config) override {
    return connector_.StartClsChannel(std::move(config));
  }
  bool StopClsChannel(const std::string& name) override { return connector_.StopClsChannel(name); }
  connector::ConnectionState ConnectionState(const std::string& name) const override {
    return connector_.ConnectionState(name);
  }
  void StartMuxConnection(const std::string& name, connector::MuxChannelConfig config) override {
    connector_.StartMuxConnection(name, std::move(config));
  }
  void StopMuxConnection(const std::string& name, const std::string& clsType,
                         const std::string& clsId) override {
    connector_.StopMuxConnection(name, clsType, clsId);
  }
  void ActivateMuxConnection(const std::string& name, const std::string& clsType,
                             const std::string& clsId, bool active) override {
    connector_.ActivateMuxConnection(name, clsType, clsId, active);
  }
  void ShutDown() override { connector_.ShutDown(); }

 private:
  // Held by value, so the Connector is created with the adapter and destroyed with it; nothing
  // else owns it.
  connector::Connector connector_;
};

}  // namespace

std::unique_ptr<ChannelConnector> NewConnector(
    std::vector<boost::asio::any_io_executor> executors) {
  return std::make_unique<RealConnector>(std::move(executors));
}

}  // namespace orvane::services::connectorservice
