#include "services/profiles/profile_file.h"

#include "platform/fsutil/file_name.h"

namespace orvane::services::profiles {

using platform::error::Error;

std::string EncodeProfileFile(const control::models::CommunicationProfile& profile) {
  // These three characters occur only inside JSON strings, where the escape
  // means the same character; the files have always been written this way.
  const std::string compact = control::models::DumpJson(profile.ToJson());
  std::string out;
  out.reserve(compact.size());
  for (const char c : compact) {
    switch (c) {
      case '<':
        out += "\\u003c";
        break;
      case '>':
        out += "\\u003e";
        break;
      case '&':
        out += "\\u0026";
        break;
      default:
        out += c;
    }
  }
  return out;
}

platform::error::Result<std::string> ProfileFileName(
    const control::models::CommunicationProfile& profile) {
  if (!profile.Name) return Error::New("the profile has no name");
  if (!platform::fsutil::IsPlainFileName(*profile.Name)) {
    return Error::New("the profile name \"" + *profile.Name + "\" is not a plain file name");
  }
  return *profile.Name + ".json";
}

}  // namespace orvane::services::profiles
