/*
 * Prepares a scratch service folder for end-to-end tests: subfolders, a key store holding the
 * "own" key pair, communication profiles, and the properties and command line that point the
 * service at them. The constructor must run first, since profiles name "own" as their internal
 * certificate. The Add*Profile helpers build profile JSON by string concatenation and store it
 * through WriteProfile. ServingPort reads the port the service announces in its output.
 */
#include "support/servicedir/service_dir.h"

#include <filesystem>
#include <regex>
#include <stdexcept>

#include "services/certmanager/certificate_manager.h"
#include "services/profiles/profile_file.h"

namespace orvane::testsupport {

namespace {
// The same password creates the key store and goes into the properties, so the service can open
// the store the test made.
constexpr const char* kPassword = "secret-of-the-test-42";
}  // namespace

int ServingPort(const Child& child) {
  std::smatch m;
  const std::string out = child.Output();
  // Returns 0 while the service has not yet printed the line, so callers can poll until a port
  // appears.
  if (!std::regex_search(out, m, std::regex(R"(Serving orvane at http://127\.0\.0\.1:(\d+))"))) {
    return 0;
  }
  return std::stoi(m[1]);
}

ServiceDir::ServiceDir() {
  for (const char* sub : {"profiles", "keys", "db", "secondary", "primary"}) {
    // create_directory makes one level only; the temporary folder already exists, so each
    // subfolder is made directly below it.
    std::filesystem::create_directory(dir_.File(sub));
  }
  auto keys = std::make_shared<services::config::Configuration>();
  keys->KeystorePath = dir_.File("keys").string();
  keys->KeystorePassword = kPassword;
  auto bus = std::make_shared<platform::bus::Bus>();
  auto manager = services::certmanager::NewCertificateManager(
      keys, services::logbook::LogbookLogger(9, bus), bus);
  // The failure of either step, building the manager or creating the "own" certificate, stops the
  // fixture with an exception.
  if (!manager || !(*manager)->CreateCertificate("own")) {
    throw std::runtime_error("cannot create the key pair of the test");
  }
}

namespace {

std::string HanPeer(int hanPort) {
  // int_cert names the certificate created in the constructor; the profile JSON needs it to exist.
  return R"("han_peer":{"dest_address":"tcp://127.0.0.1:)" + std::to_string(hanPort) +
         R"(","ext_cert":"AUTO","int_cert":"own"})";
}

}  // namespace

void ServiceDir::WriteProfile(const std::string& name, const std::string& json) const {
  // The JSON is parsed into a CommunicationProfile and written back through EncodeProfileFile, not
  // copied verbatim.
  auto p = control::models::CommunicationProfile::UnmarshalBinary(json).value();
  WriteFile(dir_.File("profiles/" + name + ".json"), services::profiles::EncodeProfileFile(p));
}

void ServiceDir::AddPlainProfile(const std::string& name, int hanPort, int localPort,
                                 const std::string& startType, const std::string& extra) const {
  // `extra` goes in just before the closing brace, so it must start with a comma. For example,
  // AddManualProfile("a", 5000, 6000) gives han_peer on port 5000, local_peer on 6000, name "a",
  // retry_times [1] and start_type "MANUAL".
  WriteProfile(name, "{" + HanPeer(hanPort) + R"(,"local_peer":{"dest_address":"tcp://127.0.0.1:)" +
                         std::to_string(localPort) + R"("},"name":")" + name +
                         R"(","retry_times":[1],"start_type":")" + startType + "\"" + extra + "}");
}

void ServiceDir::AddManualProfile(const std::string& name, int hanPort, int localPort) const {
  AddPlainProfile(name, hanPort, localPort, "MANUAL", "");
}

void ServiceDir::AddNtpProfile(const std::string& name, int hanPort,
                               const std::string& startType) const {
  // The local peer stands in only: the bridge's own listener replaces it.
  AddPlainProfile(name, hanPort, 1, startType, R"(,"use_for_ntp":true)");
}

void ServiceDir::AddAutoProfile(const std::string& name, int hanPort, int localPort) const {
  AddPlainProfile(name, hanPort, localPort, "AUTO", "");
}

// muxProfiles is inserted unquoted, so the caller passes the JSON value itself.
void ServiceDir::AddMuxProfile(const std::string& name, int hanPort, const std::string& muxProfiles,
                               bool useForNtp) const {
  // The connector reads a local peer for every profile; multiplex channels
  // have destinations of their own.
  WriteProfile(name, "{" + HanPeer(hanPort) +
                         R"(,"local_peer":{"dest_address":"tcp://127.0.0.1:9"},"mux_profiles":)" +
                         muxProfiles + R"(,"name":")" + name +
                         R"(","retry_times":[1],"start_type":"MUX_AUTO")" +
                         (useForNtp ? R"(,"use_for_ntp":true})" : "}"));
}

void ServiceDir::WritePoolCertificates(const std::string& pem) const {
  WriteFile(dir_.File("keys/gwcerts.pem"), pem);
}

void ServiceDir::WriteProperties(int smgwPort, const std::string& extra) const {
  // server.port=0 leaves the port choice to the service, which tests then read through
  // ServingPort. `extra` follows the last line, so it must end its own lines with newlines.
  WriteFile(dir_.File("primary/orvane.properties"),
            "server.host=127.0.0.1\nserver.port=0\ncommunicationProfile.path=" +
                dir_.File("profiles").string() + "\ncert.store.path=" + dir_.File("keys").string() +
                "\ncert.store.password=" + kPassword +
                "\nlogbook.path=" + dir_.File("db/logbooks.data").string() +
                "\nlogging.filename=" + dir_.File("trace/orvane.log").string() +
                "\nsmgw.ip.address=127.0.0.1\nsmgw.ip.port=" + std::to_string(smgwPort) +
                "\nntp.enable=false\n" + extra);
}

std::vector<std::string> ServiceDir::Args(const std::string& binary) const {
  // The primary and secondary configuration folders are passed as flags after the binary, which
  // stays argv[0].
  return {binary, "--config", dir_.File("primary").string(), "--secondary-config",
          dir_.File("secondary").string()};
}

}  // namespace orvane::testsupport
