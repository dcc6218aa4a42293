// The session's table of live streams. Used on the session's strand only.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "connector/multiplex/frame/common.h"

namespace orvane::connector::multiplex {

class StreamImpl;

class StreamMap {
 public:
  using Entry = std::pair<frame::StreamId, std::shared_ptr<StreamImpl>>;

  std::shared_ptr<StreamImpl> Get(frame::StreamId id) const;
  void Set(frame::StreamId id, std::shared_ptr<StreamImpl> stream);
  void Delete(frame::StreamId id);
  // A copy, so that the caller may change the table while it walks it.
  std::vector<Entry> Snapshot() const;
  std::size_t Size() const { return streams_.size(); }
  // The number of entries and their ids: "2, [3 5]".
  std::string String() const;

 private:
  std::unordered_map<frame::StreamId, std::shared_ptr<StreamImpl>> streams_;
};

}  // namespace orvane::connector::multiplex
