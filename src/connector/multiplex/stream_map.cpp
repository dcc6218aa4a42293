/*
 * Wraps a hash map from stream id to stream: lookups give null for an absent id, Snapshot gives a
 * copy to walk, and String gives a sorted listing for logs.
 */
#include "connector/multiplex/stream_map.h"

#include <algorithm>

namespace orvane::connector::multiplex {

std::shared_ptr<StreamImpl> StreamMap::Get(frame::StreamId id) const {
  auto it = streams_.find(id);
  return it == streams_.end() ? nullptr : it->second;
}

void StreamMap::Set(frame::StreamId id, std::shared_ptr<StreamImpl> stream) {
  streams_[id] = std::move(stream);
}

void StreamMap::Delete(frame::StreamId id) { streams_.erase(id); }

std::vector<StreamMap::Entry> StreamMap::Snapshot() const {
  return {streams_.begin(), streams_.end()};
}

std::string StreamMap::String() const {
  std::vector<frame::StreamId> ids;
  ids.reserve(streams_.size());
  for (const auto& [id, stream] : streams_) ids.push_back(id);
  // The hash map's order is unspecified, so the ids are sorted for a stable text; ids 5 and 3 give
  // "2, [3 5]".
  std::sort(ids.begin(), ids.end());
  std::string text = std::to_string(ids.size()) + ", [";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    text += (i ? " " : "") + std::to_string(ids[i]);
  }
  return text + "]";
}

}  // namespace orvane::connector::multiplex
