/*
 * Tests the connector service, which turns stored communication profiles into channel starts,
 * stops and multiplex calls on a ChannelConnector. A FakeConnector records each call as a string
 * and reports a channel state set by the test, while a real certificate manager and profile
 * service run over a shared bus in scratch directories. Profile changes travel as bus events to
 * the service, which calls the connector, writes logbook entries and publishes NTP checks; the
 * tests drain the bus once per hop before reading the results. A second fixture runs the
 * io_context on a thread to exercise the NTP bridge, which carries UDP requests through the NTP
 * profile's channel.
 */
#include "services/connectorservice/connector_service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <mutex>
#include <thread>

#include "services/logbook/events.h"
#include "services/ntp/topics.h"
#include "services/profiles/topics.h"
#include "support/log/capture.h"
#include "support/process/process.h"

namespace orvane::services::connectorservice {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Records what the service asks of the connector; the state it reports is
// set by the test.
class FakeConnector : public ChannelConnector {
 public:
  // Records the call, marks the channel running and keeps the whole config for inspection; it
  // never fails.
  platform::error::Error StartClsChannel(connector::ClsChannelConfig config) override {
    std::lock_guard lock(mutex);
    calls.push_back("start " + config.Name);
    running.insert(config.Name);
    started.push_back(std::move(config));
    return {};
  }
  // Returns whether the channel was running, so a stop of a channel never started is recorded but
  // reports false.
  bool StopClsChannel(const std::string& name) override {
    std::lock_guard lock(mutex);
    calls.push_back("stop " + name);
    return running.erase(name) > 0;
  }
  // Returns the state the test set, with Active taken from the running set.
  connector::ConnectionState ConnectionState(const std::string& name) const override {
    std::lock_guard lock(mutex);
    auto s = state;
    s.Active = running.count(name) > 0;
    return s;
  }
  // Records the call with the entry's key, which the tests expect as "type|id", such as "meter|7".
  void StartMuxConnection(const std::string& name, connector::MuxChannelConfig c) override {
    std::lock_guard lock(mutex);
    calls.push_back("startmux " + name + " " + c.Key());
  }
  void StopMuxConnection(const std::string& name, const std::string& t,
                         const std::string& i) override {
    std::lock_guard lock(mutex);
    calls.push_back("stopmux " + name + " " + t + "|" + i);
  }
  void ActivateMuxConnection(const std::string& name, const std::string& t, const std::string& i,
                             bool active) override {
    std::lock_guard lock(mutex);
    calls.push_back("activatemux " + name + " " + t + "|" + i + (active ? " true" : " false"));
  }
  void ShutDown() override {
    std::lock_guard lock(mutex);
    calls.push_back("shutdown");
  }

  // Mutable so the const ConnectionState can lock it; it guards every field below, since the
  // service calls in from its worker while the test reads.
  mutable std::mutex mutex;
  std::vector<std::string> calls;
  std::vector<connector::ClsChannelConfig> started;
  std::set<std::string> running;
  connector::ConnectionState state;
};

CommunicationProfile Profile(const std::string& name, const std::string& startType) {
  auto p = CommunicationProfile::UnmarshalBinary(
               R"({"han_peer":{"dest_address":"tcp://127.0.0.2:8000","ext_cert":"AUTO",)"
               R"("int_cert":"own"},"local_peer":{"dest_address":"tcp://127.0.0.1:9000"},)"
               R"("retry_times":[5,15]})")
               .value();
  p.Name = name;
  p.StartType = startType;
  return p;
}

class ConnectorServiceTest : public ::testing::Test {
 protected:
  ConnectorServiceTest() {
    config_->CommunicationProfilePath = profilesDir_.Path().string();
    config_->KeystorePath = keysDir_.Path().string();
    // NTP is off here, so no bridge is built; the NTP fixture below turns it on.
    config_->Ntp.Enable = false;
    certificates_ =
        certmanager::NewCertificateManager(config_, logbook::LogbookLogger(9, bus_), bus_).value();
    // Creates the key pair under the alias "own" that Profile's int_cert names.
    EXPECT_TRUE(certificates_->CreateCertificate("own"));
    profiles_ =
        profiles::NewCommunicationProfileService(*config_, bus_, logbook::LogbookLogger(5, bus_))
            .value();
    // Entries are kept as "<level><outcome> <event type> <message>", such as "IS 5 Started a
    // connection auto".
    ids_.push_back(bus_->Subscribe<control::models::LogbookEntry>(
        logbook::kLogbookTopic, [this](const control::models::LogbookEntry& e) {
          // Keeps only the connector service's entries, not those of the certificate manager or
          // the profile service.
          if (e.SubjectIdentity != logbook::SubjectConnectorService) return;
          std::lock_guard lock(mutex_);
          entries_.push_back(e.Level.value_or("") + e.Outcome.value_or("") + " " +
                             std::to_string(*e.EventType) + " " + e.Message.value_or(""));
        }));
    ids_.push_back(
        bus_->Subscribe<ntp::NtpCheck>(ntp::kNtpCheckTopic, [this](const ntp::NtpCheck&) {
          std::lock_guard lock(mutex_);
          ++checks_;
        }));
  }
  // The test's subscriptions go first, so their handlers stop running before the service shuts
  // down and the last events drain.
  ~ConnectorServiceTest() override {
    for (auto id : ids_) bus_->Unsubscribe(id);
    if (service_) service_->ShutDown();
    bus_->Drain();
  }

  void Open() {
    auto fake = std::make_unique<FakeConnector>();
    // The raw pointer stays valid while service_ owns the fake.
    fake_ = fake.get();
    service_ = NewConnectorService({bus_, profiles_, certificates_, logbook::LogbookLogger(2, bus_),
                                    config_, io_.get_executor()},
                                   std::move(fake));
  }
  std::vector<std::string> Calls() {
    // One round per hop: a profile event, the "ntp:check" its handler publishes.
    for (int round = 0; round < 2; ++round) bus_->Drain();
    std::lock_guard lock(fake_->mutex);
    // exchange clears the list, so each call returns only what happened since the previous one.
    return std::exchange(fake_->calls, {});
  }
  std::vector<std::string> Entries() {
    // A Drain waits only for events published before it: the connector
    // service's worker publishes its logbook entries while it handles an
    // event, so one round per hop of the chain (profile event, logbook entry).
    for (int round = 0; round < 3; ++round) bus_->Drain();
    std::lock_guard lock(mutex_);
    return std::exchange(entries_, {});
  }

  testsupport::TempDir profilesDir_, keysDir_;
  std::shared_ptr<config::Configuration> config_ = std::make_shared<config::Configuration>();
  std::shared_ptr<platform::bus::Bus> bus_ = std::make_shared<platform::bus::Bus>();
  std::shared_ptr<certmanager::CertificateManager> certificates_;
  std::shared_ptr<profiles::CommunicationProfileService> profiles_;
  boost::asio::io_context io_;
  std::shared_ptr<ConnectorService> service_;
  FakeConnector* fake_ = nullptr;
  testsupport::log::LogCapture capture_;
  std::mutex mutex_;
  std::vector<std::string> entries_;
  int checks_ = 0;
  std::vector<platform::bus::SubscriptionId> ids_;
};

// Only AUTO and MUX_AUTO profiles start, each with one logbook entry.
TEST_F(ConnectorServiceTest, StartUpStartsOnlyTheAutomaticProfiles) {
  for (const char* type : {"MANUAL", "AUTO", "TLS_MANUAL", "MUX_AUTO"}) {
    auto p = Profile(std::string("p-") + type, type);
    ASSERT_FALSE(profiles_->SaveProfile(p));
  }
  Open();
  service_->StartUp();
  EXPECT_THAT(Calls(), ElementsAre("start p-AUTO", "start p-MUX_AUTO"));
  EXPECT_THAT(Entries(), ElementsAre("IS 5 Started a connection p-AUTO",
                                     "IS 5 Started a connection p-MUX_AUTO"));
  EXPECT_EQ(checks_, 1);
  // started[1] is p-MUX_AUTO, following the order of the calls.
  EXPECT_TRUE(fake_->started[1].UseMultiplex);
  EXPECT_EQ(fake_->started[0].ReconnectTimeout, (std::vector<std::int32_t>{5, 15}));
  EXPECT_EQ(fake_->started[0].LocalIPAddress, "127.0.0.1");
  // The remote port comes from the HAN peer's 8000, the local address from the local peer.
  EXPECT_EQ(fake_->started[0].RemoteIPPort, 8000);
  ASSERT_TRUE(fake_->started[0].TlsConfig);
  service_->ShutDown();
  EXPECT_THAT(Calls(), ElementsAre("shutdown"));
}

TEST_F(ConnectorServiceTest, ProfileEventsStopAndStartTheirChannels) {
  Open();
  ASSERT_FALSE(profiles_->SaveProfile(Profile("auto", "AUTO")));
  ASSERT_FALSE(profiles_->SaveProfile(Profile("manual", "MANUAL")));
  // Every save first stops the profile's channel; only an automatic profile then starts again.
  EXPECT_THAT(Calls(), ElementsAre("stop auto", "start auto", "stop manual"));
  ASSERT_TRUE(profiles_->ActivateProfile("manual", true));
  ASSERT_TRUE(profiles_->ActivateProfile("auto", false));
  // Activation stops and then starts the channel; deactivation only stops it.
  EXPECT_THAT(Calls(), ElementsAre("stop manual", "start manual", "stop auto"));
  // A save restarts an automatic profile and leaves a manual one stopped.
  ASSERT_FALSE(profiles_->SaveProfile(Profile("manual", "MANUAL")));
  ASSERT_FALSE(profiles_->DeleteProfile("auto"));
  EXPECT_THAT(Calls(), ElementsAre("stop manual", "stop auto"));
  // Traced: a Stopped entry is written only when StopClsChannel reports true; auto was running at
  // its deactivation and manual at its second save, while the stops at the first saves and at the
  // delete found nothing running.
  EXPECT_THAT(Entries(),
              ElementsAre("IS 5 Started a connection auto", "IS 5 Started a connection manual",
                          "IS 6 Stopped connection auto", "IS 6 Stopped connection manual"));
  EXPECT_EQ(checks_, 4);  // after every save and delete
}

TEST_F(ConnectorServiceTest, MultiplexEventsReachTheConnector) {
  Open();
  auto p = Profile("m", "MUX_MANUAL");
  ASSERT_FALSE(profiles_->SaveProfile(p));
  // Drops the calls from the profile's own save.
  Calls();
  MultiplexProfile e;
  e.ClsType = "meter";
  e.ClsID = "7";
  e.ConnType = "PASSIVE_HTTPS_PROXY";
  e.DestAddress = "tcp://127.0.0.1:8080";
  ASSERT_FALSE(profiles_->SaveMuxProfile("m", e));
  bus_->Drain();  // the start reads the entry that the delete below removes
  ASSERT_TRUE(profiles_->ActivateMuxProfile("m", "meter", "7", false));
  ASSERT_FALSE(profiles_->DeleteMuxProfile("m", "meter", "7"));
  // The entry's key joins its type and id; the activation passes false as given.
  EXPECT_THAT(Calls(), ElementsAre("stopmux m meter|7", "startmux m meter|7",
                                   "activatemux m meter|7 false", "stopmux m meter|7"));
}

TEST_F(ConnectorServiceTest, FillingFailsWithTheErrorOfTheMissingPart) {
  // The TLS client alias exists, so the direct-TLS profile below can be filled.
  EXPECT_TRUE(certificates_->CreateCertificate(kTlsClientAlias));
  Open();
  struct Case {
    std::string what;
    std::function<void(CommunicationProfile&)> change;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"no local peer", [](auto& p) { p.LocalPeer.reset(); },
       "Failed parsing localPeer destAddress"},
      {"no port", [](auto& p) { p.LocalPeer->DestAddress = "tcp://127.0.0.1"; },
       "Failed parsing localPeer destAddress"},
      {"port 0", [](auto& p) { p.LocalPeer->DestAddress = "tcp://127.0.0.1:0"; },
       "Failed parsing localPeer destAddress"},
      {"port too big", [](auto& p) { p.HanPeer->DestAddress = "tcp://127.0.0.1:70000"; },
       "Failed parsing hanPeer destAddress"},
      {"unknown alias", [](auto& p) { p.HanPeer->IntCert = "none"; },
       "Failed getting the local HAN TLS certificate"},
      {"no han peer", [](auto& p) { p.HanPeer.reset(); },
       "Failed getting the local HAN TLS certificate"},
      {"lower-case auto", [](auto& p) { p.HanPeer->ExtCert = "auto"; },
       "Failed getting the external certificate"},
      {"empty retry times", [](auto& p) { p.RetryTimes = std::vector<std::int32_t>{}; },
       "Failed reading the retry times"},
  };
  for (const auto& c : cases) {
    // A capture of its own for each case keeps the counts from adding up.
    testsupport::log::LogCapture capture;
    auto p = Profile("p", "AUTO");
    c.change(p);
    const auto filled = service_->FillConnectionConfig(p);
    // Each change alone makes filling fail with exactly one line naming the missing or broken
    // part.
    EXPECT_FALSE(filled) << c.what;
    EXPECT_EQ(capture.Count(c.line), 1) << c.what;
  }
  // A direct-TLS profile uses the TLS client certificate whatever int_cert says.
  auto tls = Profile("t", "TLS_AUTO");
  tls.HanPeer->IntCert = "none";
  auto filled = service_->FillConnectionConfig(tls);
  ASSERT_TRUE(filled) << filled.error().Text();
  EXPECT_TRUE(filled->UseTlsOnly);

  // A stored profile that cannot be filled is not started, with the logbook entry.
  auto broken = Profile("broken", "AUTO");
  broken.LocalPeer.reset();
  // The save itself succeeds; the failure shows at the start, as the logbook entry.
  ASSERT_FALSE(profiles_->SaveProfile(broken));
  EXPECT_THAT(Entries(), ElementsAre("EF 5 Failed to start a connection broken"));
}

TEST_F(ConnectorServiceTest, MultiplexEntriesGetModeAndDirection) {
  Open();
  struct Case {
    std::string conn;
    bool active;
    connector::MuxChannelMode mode;
  };
  // The ACTIVE prefix sets Active and the rest of the type decides the mode.
  for (const auto& c : {Case{"ACTIVE", true, connector::MuxChannelMode::kTcp},
                        Case{"PASSIVE_HTTPS_PROXY", false, connector::MuxChannelMode::kHttpsProxy},
                        Case{"ACTIVE_FTP", true, connector::MuxChannelMode::kFtp}}) {
    MultiplexProfile e;
    e.ClsType = "t";
    e.ClsID = "1";
    e.ConnType = c.conn;
    e.DestAddress = "tcp://:8080";
    const auto m = service_->FillMuxConnectionConfig("p", e);
    ASSERT_TRUE(m) << c.conn;
    EXPECT_EQ(m->Active, c.active) << c.conn;
    EXPECT_EQ(m->Mode, c.mode) << c.conn;
    // The scheme is removed from the destination, leaving ":8080".
    EXPECT_EQ(m->DestAddress, ":8080");
    EXPECT_EQ(m->OrvID, "NOT_SET");
  }
  // A second entry naming an unknown alias keeps the channel from starting.
  auto p = Profile("m", "MUX_AUTO");
  // Two default entries, both valid apart from the alias set on the second below.
  auto& entries = p.MuxProfiles.emplace(2);
  for (auto& e : entries) {
    e.ClsType = "t";
    e.ClsID = "x";
    e.ConnType = "PASSIVE";
    e.DestAddress = "tcp://h:1";
  }
  entries[1].IntCert = "none";
  // One bad entry keeps the whole profile from filling, and its failure is logged once.
  EXPECT_FALSE(service_->FillConnectionConfig(p));
  EXPECT_EQ(capture_.Count("Failed getting the local TLS certificate"), 1);
}

TEST_F(ConnectorServiceTest, StateComesFromTheConnector) {
  Open();
  auto p = Profile("p", "AUTO");
  // Fills p.State from the connector: nothing running yet, so Active and Connected are false and
  // there are no multiplex states.
  service_->UpdateState(p);
  ASSERT_TRUE(p.State);
  EXPECT_EQ(p.State->Active, false);
  EXPECT_EQ(p.State->Connected, false);
  EXPECT_THAT(p.State->MuxProfileStates, IsEmpty());
  fake_->running.insert("p");
  fake_->state.Connected = true;
  fake_->state.SessionTimer = 42;
  // The entry {"meter|7", 3, 1} comes back as ClsKey "meter|7" with 3 connections.
  fake_->state.MuxStates = {{"meter|7", 3, 1}};
  service_->UpdateState(p);
  EXPECT_EQ(p.State->Active, true);
  EXPECT_EQ(p.State->Connected, true);
  EXPECT_EQ(p.State->SessionTimer, 42);
  ASSERT_EQ(p.State->MuxProfileStates.size(), 1u);
  EXPECT_EQ(p.State->MuxProfileStates[0].ClsKey, "meter|7");
  EXPECT_EQ(p.State->MuxProfileStates[0].ConnectionsCount, 3);
}

// The NTP bridge on running I/O threads, on a UDP port of its own.
class ConnectorServiceNtpTest : public ConnectorServiceTest {
 protected:
  ConnectorServiceNtpTest() {
    // Binding to port 0 gets a free loopback port; it is closed again so that the bridge can
    // listen on it as ntp.address.
    asio::ip::udp::socket probe(io_, {asio::ip::address_v4::loopback(), 0});
    ntp_ = probe.local_endpoint();
    probe.close();
    config_->Ntp.Enable = true;
    config_->Ntp.Address = "127.0.0.1:" + std::to_string(ntp_.port());
    // work_ exists before this thread starts, so run() does not return while the io_context is
    // idle.
    thread_ = std::thread([this] { io_.run(); });
  }
  ~ConnectorServiceNtpTest() override {
    // Shuts the service down, then releases the work guard so run() returns once the remaining
    // work is done, then joins.
    if (service_) service_->ShutDown();
    work_.reset();
    thread_.join();
  }

  static CommunicationProfile NtpProfile(const std::string& startType) {
    auto p = Profile("ntp1", startType);
    p.UseForNtp = true;
    return p;
  }

  // The local peer of the latest channel start.
  int StartedPort() {
    std::lock_guard lock(fake_->mutex);
    // 0 when no channel has started yet.
    return fake_->started.empty() ? 0 : fake_->started.back().LocalIPPort;
  }

  // Plays the NTP profile's channel: connects to `port`, takes a request that
  // a client sends to ntp.address off that connection and answers it.
  void ExpectTheChannelCarriesARequest(int port) {
    asio::io_context io;
    asio::ip::tcp::socket channel(io);
    boost::system::error_code ec;
    // Connects where the bridge told the channel to send its traffic, standing in for the channel.
    channel.connect({asio::ip::address_v4::loopback(), static_cast<unsigned short>(port)}, ec);
    ASSERT_FALSE(ec) << "no listener on the channel's local peer " << port;
    asio::ip::udp::socket client(io, {asio::ip::address_v4::loopback(), 0});
    // A 48-byte request, the size of a basic NTP packet.
    client.send_to(asio::buffer(std::string(48, 'q')), ntp_);
    ASSERT_TRUE(Readable(channel.native_handle())) << "the request never reached the channel";
    std::string request(48, '\0');
    // The request arrives on the TCP connection byte for byte.
    asio::read(channel, asio::buffer(request));
    EXPECT_EQ(request, std::string(48, 'q'));
    asio::write(channel, asio::buffer(std::string(48, 'a')));
    ASSERT_TRUE(Readable(client.native_handle())) << "the answer never reached the client";
    // The buffer is larger than 48 bytes, so the check proves the datagram holds exactly the
    // answer.
    std::string answer(100, '\0');
    answer.resize(client.receive(asio::buffer(answer)));
    EXPECT_EQ(answer, std::string(48, 'a'));
  }
  // Waits up to 10 s for input; false on a timeout or error.
  static bool Readable(int fd) {
    pollfd wait{fd, POLLIN, 0};
    return ::poll(&wait, 1, 10000) == 1;
  }

  asio::ip::udp::endpoint ntp_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_{
      io_.get_executor()};
  std::thread thread_;
};

// Whatever its start type and history, the NTP profile's channel has the
// bridge's listener as its local peer, not the profile's own.
TEST_F(ConnectorServiceNtpTest, AnAutomaticNtpProfileStartsTowardsTheBridge) {
  // Saved before Open, so only StartUp starts the channel.
  ASSERT_FALSE(profiles_->SaveProfile(NtpProfile("AUTO")));
  Open();
  service_->StartUp();
  EXPECT_THAT(Calls(), ElementsAre("start ntp1"));
  const int first = StartedPort();
  // The local peer is the bridge's listener, not the profile's port 9000.
  EXPECT_NE(first, 9000);
  EXPECT_EQ(fake_->started.back().LocalIPAddress, "localhost");
  ExpectTheChannelCarriesARequest(first);

  // A save of another profile builds the bridge anew: the channel follows it.
  ASSERT_FALSE(profiles_->SaveProfile(Profile("other", "MANUAL")));
  // The NTP channel restarts on the new bridge's port, and requests must reach it there.
  EXPECT_THAT(Calls(), ElementsAre("stop other", "stop ntp1", "start ntp1"));
  ExpectTheChannelCarriesARequest(StartedPort());
}

TEST_F(ConnectorServiceNtpTest, AnActivatedManualNtpProfileStartsTowardsTheBridge) {
  ASSERT_FALSE(profiles_->SaveProfile(NtpProfile("MANUAL")));
  Open();
  service_->StartUp();
  // A manual NTP profile does not start at StartUp.
  EXPECT_THAT(Calls(), IsEmpty());
  ASSERT_TRUE(profiles_->ActivateProfile("ntp1", true));
  EXPECT_THAT(Calls(), ElementsAre("stop ntp1", "start ntp1"));
  EXPECT_NE(StartedPort(), 9000);
  ExpectTheChannelCarriesARequest(StartedPort());
  // The requests go through the running channel: nothing else starts.
  EXPECT_THAT(Calls(), IsEmpty());
}

// A flood of datagrams while the NTP channel cannot start (its key pair is
// gone) tries the start once per retry time, not once per datagram.
TEST_F(ConnectorServiceNtpTest, AFailingNtpChannelIsTriedOncePerRetryTime) {
  auto p = NtpProfile("MANUAL");
  // An unknown alias makes filling fail, and one retry time of 1 s sets the pace.
  p.HanPeer->IntCert = "gone";
  p.RetryTimes = std::vector<std::int32_t>{1};
  ASSERT_FALSE(profiles_->SaveProfile(p));
  Open();
  service_->StartUp();
  // Discards the entries written at start-up.
  Entries();
  asio::ip::udp::socket client(io_, {asio::ip::address_v4::loopback(), 0});
  const auto end = std::chrono::steady_clock::now() + 2500ms;
  int sent = 0;
  // About one datagram every 2 ms for 2.5 s, counted in sent.
  for (; std::chrono::steady_clock::now() < end; ++sent) {
    client.send_to(asio::buffer(std::string(48, 'q')), ntp_);
    std::this_thread::sleep_for(2ms);
  }
  const auto entries = Entries();
  // At 0 s, 1 s and 2 s; the rest were dropped.
  EXPECT_GE(entries.size(), 2u);
  EXPECT_LE(entries.size(), 4u);
  for (const auto& e : entries) EXPECT_EQ(e, "EF 5 Failed to start a connection ntp1");
  // More than half the datagrams are logged as dropped instead of leading to a start.
  EXPECT_GT(capture_.Count("Dropped a NTP request, the NTP channel failed to start"), sent / 2);
  // Filling fails before the connector, so no call reaches it.
  EXPECT_THAT(Calls(), IsEmpty());
}

TEST_F(ConnectorServiceTest, UnknownProfilesAndStoppedChannelsWriteTheirEntriesOnly) {
  Open();
  // Published straight on the bus, bypassing the profile service, for a name that has no stored
  // profile.
  bus_->Publish(profiles::kProfileActiveTopic, profiles::ProfileActivation{"ghost", true});
  // The stop is still sent, but no start follows, and the failure is written to the logbook.
  EXPECT_THAT(Calls(), ElementsAre("stop ghost"));
  EXPECT_THAT(Entries(), ElementsAre("EF 5 Could not get the communication profile ghost"));
}

}  // namespace
}  // namespace orvane::services::connectorservice
