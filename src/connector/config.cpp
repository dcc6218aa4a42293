/*
 * Names the multiplex modes, builds multiplex keys and keeps the mutex-guarded table of multiplex
 * channel configurations, where every access takes the lock and every read hands back a copy.
 */
#include "connector/config.h"

namespace orvane::connector {

std::string String(MuxChannelMode mode) {
  switch (mode) {
    case MuxChannelMode::kTcp:
      return "TCP";
    case MuxChannelMode::kFtp:
      return "FTP";
    case MuxChannelMode::kHttpsProxy:
      return "HTTPS_PROXY";
  }
  // Reached only for a value outside the three enumerators, such as a cast from 4.
  return "";
}

std::string MuxKey(const std::string& clsType, const std::string& clsId) {
  // For type "A" and id "7" the key is "A|7".
  return clsType + "|" + clsId;
}

void MuxConfigTable::Set(MuxChannelConfig config) {
  std::lock_guard lock(mutex_);
  auto key = config.Key();
  entries_.insert_or_assign(std::move(key), std::move(config));
}

void MuxConfigTable::Erase(const std::string& key) {
  std::lock_guard lock(mutex_);
  entries_.erase(key);
}

std::optional<MuxChannelConfig> MuxConfigTable::Get(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

std::map<std::string, MuxChannelConfig> MuxConfigTable::Snapshot() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

}  // namespace orvane::connector
