// Saves one profile over and over, alternating between two contents, until
// it is killed. Prints "saving" once the first save has worked. Arguments:
// the profile folder.
#include <cstdio>
#include <iostream>

#include "services/profiles/profile_service.h"

namespace profiles = orvane::services::profiles;

// A profile large enough that a kill often lands inside a write.
profiles::CommunicationProfile Content(char mark) {
  auto p = profiles::CommunicationProfile::UnmarshalBinary(
               R"({"han_peer":{"dest_address":"tcp://127.0.0.2:8000","ext_cert":"AUTO",)"
               R"("int_cert":"own"},"local_peer":{"dest_address":"tcp://127.0.0.1:9000"},)"
               R"("name":"p1","retry_times":[5],"start_type":"AUTO"})")
               .value();
  p.HanPeer->ExtCert = std::string(512 * 1024, mark);
  return p;
}

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  orvane::services::config::Configuration config;
  config.CommunicationProfilePath = argv[1];
  auto bus = std::make_shared<orvane::platform::bus::Bus>();
  auto service = profiles::NewCommunicationProfileService(
      config, bus, orvane::services::logbook::LogbookLogger(5, bus));
  if (!service) return 1;
  const profiles::CommunicationProfile contents[] = {Content('a'), Content('b')};
  for (unsigned i = 0;; ++i) {
    if ((*service)->SaveProfile(contents[i % 2])) return 1;
    if (i == 0) std::cout << "saving" << std::endl;
  }
}
