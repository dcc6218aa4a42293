/*
 * These tests drive CommunicationProfileService through the fixture over a real temporary folder,
 * checking the files written, the bus and logbook events and the captured log lines. Loading reads
 * every file in the folder, deletes cut-off temporaries, skips files without a usable name and
 * fails the whole open on anything unreadable or undecodable. A failed write keeps the stored
 * profile as it was and publishes only an error logbook entry. Further tests cover the multiplex
 * entry operations, the port and NTP rules under concurrent saves, and the dial test against
 * loopback sockets.
 */
#include "services/profiles/profile_service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <filesystem>
#include <thread>

#include "fixture.h"
#include "services/errors/errors.h"
#include "services/profiles/profile_file.h"
#include "support/fsync/fsync_record.h"
#include "support/log/capture.h"

namespace orvane::services::profiles {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
using testsupport::ReadFile;

// Sorted so that comparisons do not depend on ListProfiles order; a profile without a name would
// show up as "?".
std::vector<std::string> Names(const std::vector<CommunicationProfile>& profiles) {
  std::vector<std::string> out;
  for (const auto& p : profiles) out.push_back(p.Name.value_or("?"));
  std::sort(out.begin(), out.end());
  return out;
}

// The fixture supplies the folder, bus and event list. LogCapture records log lines for the life
// of the test, and Count tallies the lines matching a text.
class ProfileServiceTest : public ::testing::Test, public ProfileServiceFixture {
 protected:
  std::string File(const std::string& name) { return ReadFile(dir_.File(name)); }
  testsupport::log::LogCapture capture_;
};

// Trace: a.json holds "b", so the key is "b" and not "a". c.json and d.json both hold "dup", and
// d.json, read later, wins with UseForNtp false. e (a path in the name), f (no name) and g
// ("null") are the three skips. The temporary is removed without being loaded, which leaves six
// "Load the profile" lines, for a, c, d, e, f and g.
TEST_F(ProfileServiceTest, LoadsEveryFileInNameOrderKeyedByTheNameInside) {
  dir_.Write("a.json", EncodeProfileFile(Plain("b")));
  dir_.Write("c.json", EncodeProfileFile(Plain("dup", true)));
  dir_.Write("d.json", EncodeProfileFile(Plain("dup")));
  dir_.Write("e.json", R"({"name":"../escape","start_type":"AUTO"})");
  dir_.Write("f.json", R"({"start_type":"AUTO"})");
  dir_.Write("g.json", "null");
  dir_.Write(".x.json.tmp-Ab12cd", R"({"name":"x)");  // cut off by a kill
  auto service = OpenOk();
  EXPECT_THAT(Names(service->ListProfiles()), ElementsAre("b", "dup"));
  // The file that sorts last wins.
  EXPECT_FALSE(service->GetProfile("dup")->UseForNtp);
  EXPECT_TRUE(service->GetProfile("a").error().Is(errors::ErrNotFound));
  EXPECT_EQ(capture_.Count("Skipped a profile file without a usable name"), 3);
  EXPECT_FALSE(fs::exists(dir_.File(".x.json.tmp-Ab12cd")));
  EXPECT_EQ(capture_.Count("Load the profile"), 6);

  // Saving b writes b.json; deleting it removes b.json only.
  ASSERT_FALSE(service->SaveProfile(*service->GetProfile("b")));
  EXPECT_TRUE(fs::exists(dir_.File("b.json")));
  ASSERT_FALSE(service->DeleteProfile("b"));
  EXPECT_FALSE(fs::exists(dir_.File("b.json")));
  EXPECT_TRUE(fs::exists(dir_.File("a.json")));
}

// Each case rebuilds the folder with one good file plus one fault; the open must fail and log that
// fault's line exactly once. A file not ending in ".json" is still parsed, so "p.json.bak" fails
// the parse. A subfolder or a dangling symlink fails the read.
TEST_F(ProfileServiceTest, LoadingFailsOnWhatCannotBeReadOrDecoded) {
  struct Case {
    std::string what;
    std::function<void()> make;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"subfolder", [&] { fs::create_directory(dir_.File("sub")); },
       "Error while reading the profile data"},
      {"stray file", [&] { dir_.Write("p.json.bak", "not json"); },
       "Error while parsing the profile data"},
      {"unreadable", [&] { fs::create_symlink(dir_.File("gone"), dir_.File("p.json")); },
       "Error while reading the profile data"},
      {"wrong type", [&] { dir_.Write("p.json", R"({"name":7})"); },
       "Error while parsing the profile data"},
      {"missing folder", [&] { fs::remove_all(dir_.Path()); },
       "Error while reading the content of the store path"},
  };
  for (const auto& c : cases) {
    // A fresh capture per case keeps the counts from adding up across cases.
    testsupport::log::LogCapture capture;
    fs::remove_all(dir_.Path());
    fs::create_directory(dir_.Path());
    dir_.Write("a.json", EncodeProfileFile(Plain("a")));
    c.make();
    auto service = Open();
    EXPECT_FALSE(service) << c.what;
    EXPECT_EQ(capture.Count(c.line), 1) << c.what;
  }
  // The last case removed the folder, so an empty one is made to show that no files is not an
  // error.
  fs::create_directory(dir_.Path());
  EXPECT_TRUE(Open()) << "an empty folder loads";
}

TEST_F(ProfileServiceTest, SaveWritesTheFileThenStoresAndAnnounces) {
  auto service = OpenOk();
  EXPECT_THAT(Events(), IsEmpty());
  auto p = Plain("p1");
  ASSERT_FALSE(service->SaveProfile(p));
  EXPECT_EQ(File("p1.json"), EncodeProfileFile(p));
  // The saved topic comes before the logbook entry: level I, outcome S, event type 3, subject 5.
  EXPECT_THAT(Events(), ElementsAre("commprofile:saved p1", "logbook I S 3 5 Saved profile p1"));
  // Copies: a change to what was handed out never reaches the store.
  auto copy = *service->GetProfile("p1");
  // emplace creates a State on the copy only; the stored profile still has none.
  copy.State.emplace().Connected = true;
  EXPECT_FALSE(service->GetProfile("p1")->State);
  // A fresh service reads back what was saved.
  EXPECT_EQ(*OpenOk()->GetProfile("p1"), p);
}

TEST_F(ProfileServiceTest, AFailedWriteKeepsTheOldProfileAndAnnouncesNothing) {
  auto service = OpenOk();
  ASSERT_FALSE(service->SaveProfile(Plain("p1")));
  Events();
  // A folder in the file's place: the rename of the new content fails.
  fs::remove(dir_.File("p1.json"));
  // With a folder in its place, the write fails after the content is prepared. The check below
  // that the folder holds only this one entry shows that no temporary is left behind.
  fs::create_directory(dir_.File("p1.json"));
  auto changed = Plain("p1");
  changed.RetryTimes = std::vector<std::int32_t>{1, 2};
  EXPECT_TRUE(service->SaveProfile(changed));
  EXPECT_EQ(service->GetProfile("p1")->RetryTimes, Plain("p1").RetryTimes);
  EXPECT_THAT(Events(), ElementsAre("logbook E F 3 5 Error while writing the profile content p1"));
  EXPECT_EQ(capture_.Count("Error while writing the profile content"), 1);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.Path()), fs::directory_iterator()), 1);

  // A name that is no plain file name is refused the same way.
  EXPECT_TRUE(service->SaveProfile(Plain("../outside")));
  EXPECT_FALSE(fs::exists(dir_.Path().parent_path() / "outside.json"));
  EXPECT_TRUE(service->GetProfile("../outside").error().Is(errors::ErrNotFound));
  EXPECT_THAT(Events(),
              ElementsAre("logbook E F 3 5 Error while writing the profile content ../outside"));
}

TEST_F(ProfileServiceTest, EveryNameThatFitsAFileNameCanBeSaved) {
  auto service = OpenOk();
  // 250 bytes and ".json" make the longest file name, 255 bytes.
  for (const std::string& name : {std::string(250, 'a'), [] {
                                    std::string umlauts;
                                    // 125 two-byte "ä" also make 250 bytes, so the limit is on
                                    // bytes and not on characters.
                                    for (int i = 0; i < 125; ++i) umlauts += "\xc3\xa4";
                                    return umlauts;
                                  }()}) {
    const Error err = service->SaveProfile(Plain(name));
    ASSERT_FALSE(err) << err.Text();
    // The second save goes through the path that replaces an existing file.
    ASSERT_FALSE(service->SaveProfile(Plain(name)));  // and replaced
    EXPECT_EQ(File(name + ".json"), EncodeProfileFile(Plain(name)));
  }
  EXPECT_EQ(Names(OpenOk()->ListProfiles()).size(), 2u);
  // 251 bytes plus ".json" make 256, and the returned error carries the system's message.
  EXPECT_THAT(service->SaveProfile(Plain(std::string(251, 'a'))).Text(),
              HasSubstr("File name too long"));
}

TEST_F(ProfileServiceTest, DeleteAnnouncesAlsoWhenTheFileIsAlreadyGone) {
  auto service = OpenOk();
  ASSERT_FALSE(service->SaveProfile(Plain("p1")));
  ASSERT_FALSE(service->SaveProfile(Plain("p2")));
  Events();
  // Taken once beforehand so that only the flushes made by the delete are compared.
  testsupport::TakeFlushedPaths();
  ASSERT_FALSE(service->DeleteProfile("p1"));
  EXPECT_FALSE(fs::exists(dir_.File("p1.json")));
  // The removal is made durable, or a power cut could bring the profile back.
  EXPECT_THAT(testsupport::TakeFlushedPaths(), ElementsAre(fs::canonical(dir_.Path()).string()));
  EXPECT_THAT(Events(),
              ElementsAre("commprofile:deleted p1", "logbook I S 4 5 Deleted profile p1"));

  fs::remove(dir_.File("p2.json"));
  // When the file is already gone, the delete still returns the system error. Yet the profile
  // leaves the store and the deletion is announced, after an "I F" logbook entry. A second delete
  // then finds nothing and publishes nothing.
  const Error err = service->DeleteProfile("p2");
  EXPECT_THAT(err.Text(), HasSubstr("No such file"));
  EXPECT_TRUE(service->GetProfile("p2").error().Is(errors::ErrNotFound));
  EXPECT_THAT(Events(), ElementsAre("logbook I F 4 5 Deleting profile p2", "commprofile:deleted p2",
                                    "logbook I S 4 5 Deleted profile p2"));
  EXPECT_TRUE(service->DeleteProfile("p2").Is(errors::ErrNotFound));
  EXPECT_THAT(Events(), IsEmpty());
}

TEST_F(ProfileServiceTest, ActivationOnlyAnnounces) {
  auto service = OpenOk();
  ASSERT_FALSE(service->SaveProfile(Plain("p1")));
  Events();
  // Only events are checked: the active topic with the name and flag, then a logbook entry of type
  // 9. An unknown name gives NotFound and publishes nothing.
  auto p = service->ActivateProfile("p1", false);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->Name, "p1");
  EXPECT_TRUE(service->ActivateProfile("nope", true).error().Is(errors::ErrNotFound));
  EXPECT_THAT(Events(), ElementsAre("commprofile:active p1 false",
                                    "logbook I S 9 5 Activated profile p1 value false"));
}

TEST_F(ProfileServiceTest, MultiplexEntriesAreReplacedInPlaceOrAppended) {
  auto service = OpenOk();
  ASSERT_FALSE(service->SaveProfile(Mux("m", {Entry("meter", "1", "PASSIVE", "tcp://h:1"),
                                              Entry("meter", "2", "PASSIVE", "tcp://h:2")})));
  ASSERT_FALSE(service->SaveProfile(Plain("plain")));
  Events();
  // An existing key is replaced in place (index 0 now holds h:11) and a new key is appended (index
  // 2 is gas|3). The list is reread from a fresh service to show the file changed.
  ASSERT_FALSE(service->SaveMuxProfile("m", Entry("meter", "1", "PASSIVE", "tcp://h:11")));
  ASSERT_FALSE(service->SaveMuxProfile("m", Entry("gas", "3", "PASSIVE", "tcp://h:3")));
  auto list = service->ListMuxProfiles("m");
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0].DestAddress, "tcp://h:11");
  EXPECT_EQ((*list)[2].Key(), "gas|3");
  EXPECT_EQ(OpenOk()->ListMuxProfiles("m")->size(), 3u);  // written to the file
  EXPECT_EQ(service->GetMuxProfile("m", "meter", "2")->DestAddress, "tcp://h:2");

  ASSERT_FALSE(service->DeleteMuxProfile("m", "meter", "2"));
  EXPECT_EQ(service->ListMuxProfiles("m")->size(), 2u);
  // Each entry change rewrites the whole profile, so a "Saved profile m" logbook entry precedes
  // each mux topic, including the delete.
  EXPECT_THAT(Events(),
              ElementsAre("logbook I S 3 5 Saved profile m", "muxprofile:saved m meter 1",
                          "logbook I S 3 5 Saved profile m", "muxprofile:saved m gas 3",
                          "logbook I S 3 5 Saved profile m", "muxprofile:deleted m meter 2"));
  // Activating an entry publishes only the mux active topic, with no logbook entry.
  ASSERT_TRUE(service->ActivateMuxProfile("m", "gas", "3", true));
  EXPECT_THAT(Events(), ElementsAre("muxprofile:active m gas 3 true"));

  // Not found and conflict, with nothing announced.
  const auto entry = Entry("x", "1", "PASSIVE", "tcp://h:1");
  // An unknown profile gives NotFound; a profile that is not multiplexed gives Conflict. A missing
  // entry key gives NotFound.
  EXPECT_TRUE(service->SaveMuxProfile("none", entry).Is(errors::ErrNotFound));
  EXPECT_TRUE(service->SaveMuxProfile("plain", entry).Is(errors::ErrConflict));
  EXPECT_TRUE(service->DeleteMuxProfile("m", "meter", "2").Is(errors::ErrNotFound));
  EXPECT_TRUE(service->DeleteMuxProfile("plain", "x", "1").Is(errors::ErrConflict));
  EXPECT_TRUE(service->GetMuxProfile("m", "x", "1").error().Is(errors::ErrNotFound));
  EXPECT_TRUE(service->ListMuxProfiles("plain").error().Is(errors::ErrConflict));
  EXPECT_TRUE(service->ActivateMuxProfile("m", "x", "1", true).error().Is(errors::ErrNotFound));
  EXPECT_THAT(Events(), IsEmpty());
}

TEST_F(ProfileServiceTest, AFailedMultiplexWriteChangesNothingAndAnnouncesNothing) {
  auto service = OpenOk();
  ASSERT_FALSE(service->SaveProfile(Mux("m", {Entry("meter", "1", "PASSIVE", "tcp://h:1")})));
  const std::string before = File("m.json");
  Events();
  fs::remove(dir_.File("m.json"));
  fs::create_directory(dir_.File("m.json"));
  // Both operations fail on the blocked file. The stored list keeps its single meter|1 entry, and
  // only two error logbook entries appear.
  EXPECT_TRUE(service->SaveMuxProfile("m", Entry("gas", "3", "PASSIVE", "tcp://h:3")));
  EXPECT_TRUE(service->DeleteMuxProfile("m", "meter", "1"));
  EXPECT_THAT(service->ListMuxProfiles("m")->size(), 1u);
  EXPECT_EQ(service->ListMuxProfiles("m")->front().Key(), "meter|1");
  EXPECT_THAT(Events(), ElementsAre("logbook E F 3 5 Error while writing the profile content m",
                                    "logbook E F 3 5 Error while writing the profile content m"));
}

TEST_F(ProfileServiceTest, PortRuleComparesPortTextsOfActiveEntriesAcrossOwners) {
  auto service = OpenOk();
  ASSERT_FALSE(
      service->SaveProfile(Mux("heat", {Entry("meter", "7", "ACTIVE", "tcp://127.0.0.1:8080"),
                                        Entry("meter", "8", "PASSIVE", "tcp://h:9090"),
                                        Entry("gas", "1", "ACTIVE_FTP", "/nohost")})));
  struct Case {
    std::string profile;
    MultiplexProfile entry;
    bool free;
  };
  const Case cases[] = {
      {"heat", Entry("meter", "7", "ACTIVE", "tcp://127.0.0.1:8080"), true},    // same owner
      {"heat", Entry("meter", "9", "ACTIVE", "tcp://127.0.0.1:8080"), false},   // new id, same port
      {"other", Entry("meter", "7", "ACTIVE", "tcp://127.0.0.1:8080"), false},  // other profile
      {"heat", Entry("x", "1", "ACTIVE", "tcp://127.0.0.9:8080"), false},       // host not compared
      {"heat", Entry("x", "1", "ACTIVE", "tcp://127.0.0.1:9090"), true},   // passive holds none
      {"heat", Entry("x", "1", "PASSIVE", "tcp://127.0.0.1:8080"), true},  // passive never checked
      {"heat", Entry("x", "1", "ACTIVE_HTTPS_PROXY", "/other"), false},    // both without a port
      {"heat", Entry("x", "1", "ACTIVE", "no uri"), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(service->ValidateMuxPorts(c.profile, c.entry), c.free)
        << c.entry.Key() << " " << *c.entry.DestAddress;
    EXPECT_EQ(service->ValidateMuxProfiles(Mux(c.profile, {c.entry})), c.free) << c.entry.Key();
    // Saves that pass change heat for later cases: x|1 is stored as ACTIVE on 9090 and then
    // replaced by the PASSIVE one. For "other", which is not stored, the port error is expected,
    // so the port check runs before the profile lookup.
    EXPECT_EQ(service->SaveMuxProfile(c.profile, c.entry).Is(ErrMuxPortInUse), !c.free);
  }
  // Plain profiles are never checked.
  auto plain = Mux("p", {Entry("meter", "1", "ACTIVE", "tcp://127.0.0.1:8080")});
  plain.StartType = "AUTO";
  EXPECT_TRUE(service->ValidateMuxProfiles(plain));
  // A whole-profile save reports ErrProfilePortInUse, not the entry error, and a plain start type
  // skips ValidateMuxProfiles.
  EXPECT_TRUE(
      service->SaveProfile(Mux("p", {Entry("meter", "1", "ACTIVE", "tcp://127.0.0.1:8080")}))
          .Is(ErrProfilePortInUse));
}

TEST_F(ProfileServiceTest, ConcurrentSavesCannotBothPassTheNtpOrThePortRule) {
  auto service = OpenOk();
  // Saves two profiles at once; exactly one must pass.
  const auto race = [&](const CommunicationProfile& a, const CommunicationProfile& b,
                        const Error& refusal) {
    Error ea, eb;
    std::thread ta([&] { ea = service->SaveProfile(a); });
    std::thread tb([&] { eb = service->SaveProfile(b); });
    ta.join();
    tb.join();
    EXPECT_NE(static_cast<bool>(ea), static_cast<bool>(eb));
    EXPECT_TRUE(ea.Is(refusal) || eb.Is(refusal)) << ea.Text() << eb.Text();
    EXPECT_EQ(service->ListProfiles().size(), 1u);
    // Deleting the winner empties the store, so every one of the 20 rounds starts from the same
    // state.
    for (const auto& p : service->ListProfiles()) ASSERT_FALSE(service->DeleteProfile(*p.Name));
  };
  for (int round = 0; round < 20; ++round) {
    race(Plain("a", true), Plain("b", true), ErrNtpProfileTaken);
    race(Mux("a", {Entry("t", "1", "ACTIVE", "tcp://127.0.0.1:8080")}),
         Mux("b", {Entry("t", "1", "ACTIVE", "tcp://127.0.0.1:8080")}), ErrProfilePortInUse);
  }
  // Saving the NTP profile itself again passes.
  ASSERT_FALSE(service->SaveProfile(Plain("a", true)));
  // The NTP rule lets the profile that already holds the flag be saved again.
  EXPECT_FALSE(service->SaveProfile(Plain("a", true)));
  EXPECT_EQ(service->GetNtpProfile()->Name, "a");
}

TEST_F(ProfileServiceTest, DialTestDialsEveryTargetAndReportsEach) {
  boost::asio::io_context io;
  // Port 0 lets the system pick free ports. The open acceptor only listens, which is enough for a
  // connect to complete. The closed one frees its port, so a dial there is refused.
  boost::asio::ip::tcp::acceptor open(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  boost::asio::ip::tcp::acceptor closed(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  const auto port = std::to_string(open.local_endpoint().port());
  const auto refused = std::to_string(closed.local_endpoint().port());
  closed.close();

  auto service = OpenOk();
  auto plain = Plain("plain");
  plain.LocalPeer->DestAddress = "tcp://127.0.0.1:" + port;
  ASSERT_FALSE(service->SaveProfile(plain));
  ASSERT_FALSE(service->SaveProfile(Mux(
      "m", {Entry("a", "1", "PASSIVE", "tcp://127.0.0.1:" + port),
            Entry("b", "2", "PASSIVE", "tcp://127.0.0.1:" + refused),
            Entry("c", "3", "ACTIVE", "tcp://127.0.0.1"), Entry("d", "4", "PASSIVE", "no uri")})));
  auto one = service->TestProfile("plain");
  ASSERT_TRUE(one);
  ASSERT_EQ(one->size(), 1u);
  // A plain profile yields a single result named "CLS Local", while a multiplexed one yields one
  // result per entry, named by key, in list order.
  EXPECT_EQ((*one)[0].Name, "CLS Local");
  EXPECT_EQ((*one)[0].Success, true);
  EXPECT_EQ((*one)[0].Details, "");

  auto many = service->TestProfile("m");
  ASSERT_TRUE(many);
  ASSERT_EQ(many->size(), 4u);
  EXPECT_EQ((*many)[0].Name, "a|1");
  EXPECT_EQ((*many)[0].Success, true);
  EXPECT_EQ((*many)[1].Success, false);
  EXPECT_THAT((*many)[1].Details, HasSubstr("refused"));
  EXPECT_EQ((*many)[2].Success, false);
  EXPECT_THAT((*many)[2].Details, HasSubstr("missing port"));
  EXPECT_EQ((*many)[3].Success, false);
  EXPECT_EQ((*many)[3].Details, "");
  EXPECT_EQ(capture_.Count("Dial test failed"), 3);

  // A stored profile without a local peer is reported, not dialled.
  CommunicationProfile bare;
  bare.Name = "bare";
  ASSERT_FALSE(service->SaveProfile(bare));
  auto none = service->TestProfile("bare");
  ASSERT_TRUE(none);
  EXPECT_EQ((*none)[0].Success, false);
  EXPECT_TRUE(service->TestProfile("nope").error().Is(errors::ErrNotFound));
  // A multiplexed profile with no entries gives an empty result list, not an error.
  ASSERT_FALSE(service->SaveProfile(Mux("empty", {})));
  EXPECT_THAT(*service->TestProfile("empty"), IsEmpty());
}

}  // namespace
}  // namespace orvane::services::profiles
