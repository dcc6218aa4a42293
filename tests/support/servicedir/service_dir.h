// The folders of a service under test in a fresh temporary folder: profiles,
// a key store holding the key pair "own", the logbook and both configuration
// folders, with profile files and the primary properties written for it.
#pragma once

#include <string>
#include <vector>

#include "support/process/process.h"

namespace orvane::testsupport {

// The port the service's control channel listens on, from its log line
// "Serving orvane at http://127.0.0.1:<port>"; 0 before that line.
int ServingPort(const Child& child);

class ServiceDir {
 public:
  ServiceDir();  // creates the folders and the key pair "own"
  // A profile file of start type AUTO through the gateway to the HAN peer
  // at 127.0.0.1:`hanPort`, with its local peer at 127.0.0.1:`localPort`.
  void AddAutoProfile(const std::string& name, int hanPort, int localPort) const;
  // A profile like the AUTO one with start type MANUAL.
  void AddManualProfile(const std::string& name, int hanPort, int localPort) const;
  // A profile file of start type MUX_AUTO through the gateway to the far
  // side at 127.0.0.1:`hanPort`, with `muxProfiles` (a JSON array) as its
  // multiplex profiles; with `useForNtp` it is the NTP profile.
  void AddMuxProfile(const std::string& name, int hanPort, const std::string& muxProfiles,
                     bool useForNtp = false) const;
  // A profile file marked for NTP (start type MANUAL unless given), through
  // the gateway to the HAN peer at 127.0.0.1:`hanPort` (the NTP bridge is its
  // local peer).
  void AddNtpProfile(const std::string& name, int hanPort,
                     const std::string& startType = "MANUAL") const;
  // The gateway certificate pool ("gwcerts.pem" of the key store), whose
  // self-signed NIST certificates are also the PKI link's trusted roots.
  void WritePoolCertificates(const std::string& pem) const;
  // The primary properties: every path inside the folder, the gateway at
  // 127.0.0.1:`smgwPort`, NTP off, then `extra` lines.
  void WriteProperties(int smgwPort, const std::string& extra = "") const;
  // The command line of `binary` with both configuration folders.
  std::vector<std::string> Args(const std::string& binary) const;

 private:
  void WriteProfile(const std::string& name, const std::string& json) const;
  // A profile without multiplexing through the gateway to 127.0.0.1:`hanPort`
  // with its local peer at 127.0.0.1:`localPort`; `extra` ends its JSON.
  void AddPlainProfile(const std::string& name, int hanPort, int localPort,
                       const std::string& startType, const std::string& extra) const;
  TempDir dir_;
};

}  // namespace orvane::testsupport
