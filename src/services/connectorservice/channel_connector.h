// What the connector service needs of the gateway connector: its eight
// operations behind an interface, so that the service's tests can drive a
// fake while the process and the end-to-end tests use the real Connector.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <memory>
#include <string>
#include <vector>

#include "connector/config.h"
#include "connector/connector.h"
#include "platform/error/error.h"

namespace orvane::services::connectorservice {

class ChannelConnector {
 public:
  virtual ~ChannelConnector() = default;
  virtual platform::error::Error StartClsChannel(connector::ClsChannelConfig config) = 0;
  virtual bool StopClsChannel(const std::string& name) = 0;
  virtual connector::ConnectionState ConnectionState(const std::string& name) const = 0;
  virtual void StartMuxConnection(const std::string& name, connector::MuxChannelConfig config) = 0;
  virtual void StopMuxConnection(const std::string& name, const std::string& clsType,
                                 const std::string& clsId) = 0;
  virtual void ActivateMuxConnection(const std::string& name, const std::string& clsType,
                                     const std::string& clsId, bool active) = 0;
  virtual void ShutDown() = 0;
};

// The real Connector with its channels spread across `executors` (at least
// one; they must run until ShutDown returns).
std::unique_ptr<ChannelConnector> NewConnector(std::vector<boost::asio::any_io_executor> executors);

}  // namespace orvane::services::connectorservice
