#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include "../runtime/manual_clock.h"
#include "base/json_value.h"
#include "main/app.h"
#include "main/app_hooks.h"
#include "main/commands.h"
#include "main/network_control.h"
#include "main/push_state.h"
#include "main/saved_peers.h"
#include "main/secret_key.h"
#include "main/settings_file.h"
#include "runtime/spawn.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class AppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep parallel runs apart. The directory is removed first, as a run
    // that died could have left files under the same name.
    dir_ = fs::temp_directory_path() /
           ("corvane-app-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The settings are handed over in memory and nothing is written here, so a test can tell from
  // corvane.json whether a later step saved.
  std::shared_ptr<App> make_app(Config c = {}) {
    return std::make_shared<App>(dir_, std::nullopt, std::nullopt, std::move(c), rt_);
  }

  // Starts push_state_loop on a context that only settle() runs, with a clock that only the
  // test moves, and records when (on that clock) each event came.
  void watch_events(const std::shared_ptr<App>& app) {
    runtime::spawn(push_io_.get_executor(),
                   push_state_loop(
                       app,
                       [this](std::string_view event, const std::string& json) {
                         std::lock_guard lock(mu_);
                         events_.push_back({std::string(event), json, push_clock_.now()});
                       },
                       push_clock_),
                   "push_state_loop");
  }
  // Runs the state push until it waits again, for a change or for the clock.
  void settle() {
    push_io_.restart();
    push_io_.poll();
  }
  struct Event {
    std::string name, json;
    runtime::Clock::time_point at;
  };
  std::vector<Event> events() {
    std::lock_guard lock(mu_);
    return events_;
  }

  // Makes a command synchronous: the reply may come from another thread, and get() blocks until it
  // does. After the return a test can check what the command saved.
  Reply invoke(const std::shared_ptr<App>& app, std::string_view name, std::string_view args) {
    std::promise<Reply> reply;
    auto parsed = json::parse(args);
    EXPECT_TRUE(parsed);
    bool handled = invoke_command(app, CommandHost{}, name, *parsed,
                                  [&](Reply r) { reply.set_value(std::move(r)); });
    EXPECT_TRUE(handled);
    return reply.get_future().get();
  }

  fs::path dir_;
  runtime::Runtime rt_{2, 2};
  std::mutex mu_;  // guards: events_
  std::vector<Event> events_;
  test::ManualClock push_clock_;
  asio::io_context push_io_;  // last: the push task's frame goes before what it refers to
};

TEST_F(AppTest, BurstOfNotificationsGivesTwoEvents) {
  auto app = make_app();
  watch_events(app);
  settle();  // the task waits idle
  const auto first = push_clock_.now();
  for (int i = 0; i < 20; ++i) app->changed.notify_one();
  settle();
  EXPECT_TRUE(events().empty());  // it waits out the 50 ms first
  for (int i = 0; i < 2; ++i) {   // the first change, then the one permit the other 19 left
    ASSERT_EQ(push_clock_.sleepers(), 1u);
    push_clock_.advance(50ms);
    settle();
  }
  push_clock_.advance(1h);
  settle();  // and no third one follows
  EXPECT_EQ(push_clock_.sleepers(), 0u);
  auto ev = events();
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0].name, "state");
  EXPECT_GE(ev[0].at - first, 50ms);
  EXPECT_GE(ev[1].at - ev[0].at, 50ms);
  EXPECT_EQ(ev[0].json.rfind(R"({"version":"0.3.3","lang":null,"theme":null,"name":"")", 0), 0u);
}

TEST_F(AppTest, StopWithNothingRunningNotifiesOnce) {
  auto app = make_app();
  watch_events(app);
  EXPECT_EQ(invoke(app, "leave", "{}"), Reply("null"));
  for (int i = 0; i < 2; ++i) {  // a second notification would show as a second event
    settle();
    push_clock_.advance(50ms);
  }
  settle();
  EXPECT_EQ(events().size(), 1u);
}

TEST_F(AppTest, HooksPatchSaveAndNotify) {
  Config c;
  c.networks = {SavedNetwork{Role::member, "alt", "h", std::nullopt, {}, 4},
                SavedNetwork{Role::host, "eigen", "x", std::nullopt, {}, 3}};
  auto app = make_app(c);
  watch_events(app);
  AppHooks hooks("h", app);
  hooks.update_saved_network(Joined{"Neu", Ipv4(10, 77, 0, 7)});
  Config saved = load_config(dir_);
  ASSERT_EQ(saved.networks.size(), 2u);
  EXPECT_EQ(saved.networks[0].name, "Neu");
  EXPECT_EQ(saved.networks[0].my_ip, Ipv4(10, 77, 0, 7));
  EXPECT_EQ(saved.networks[0].last_used, 4u);
  EXPECT_EQ(saved.networks[1], c.networks[1]);

  AppHooks other("x", app);
  other.update_saved_network(Members{{KnownMember{"m", "M", Ipv4(10, 77, 0, 2)}}});
  EXPECT_EQ(load_config(dir_).networks[1].members.size(), 1u);
  other.update_saved_network(Members{});
  EXPECT_TRUE(load_config(dir_).networks[1].members.empty());

  // No entry matches: the file is written all the same.
  fs::remove(dir_ / "corvane.json");
  AppHooks none("unbekannt", app);
  none.update_saved_network(Joined{"x", Ipv4(10, 77, 0, 9)});
  EXPECT_EQ(load_config(dir_).networks[0].name, "Neu");
  settle();
  push_clock_.advance(50ms);
  settle();
  EXPECT_GE(events().size(), 1u);
}

// A key of 64 lower-case hex digits is used as it is, and no file is written. One upper-case digit
// makes it invalid: a new key is then generated and saved in place of the old text.
TEST_F(AppTest, SecretKeyKeptWhenValidReplacedOtherwise) {
  const std::string valid(64, '7');
  auto app = make_app(Config{"", valid, {}});
  EXPECT_EQ(decode_secret_key(valid)->seed(), load_or_create_secret_key(*app).seed());
  EXPECT_FALSE(fs::exists(dir_ / "corvane.json"));

  const std::string upper = std::string(63, '7') + "A";
  auto app2 = make_app(Config{"", upper, {}});
  SecretKey made = load_or_create_secret_key(*app2);
  const std::string stored = load_config(dir_).secret_key;
  EXPECT_NE(stored, upper);
  ASSERT_TRUE(decode_secret_key(stored));
  EXPECT_EQ(decode_secret_key(stored)->seed(), made.seed());
  // The second call finds the new key valid and must return it; a fresh key each time would change
  // the public id.
  EXPECT_EQ(load_or_create_secret_key(*app2).seed(), made.seed());
  EXPECT_FALSE(decode_secret_key(std::string(62, '7')));
}

TEST_F(AppTest, QuickCommands) {
  Config c;
  c.networks = {SavedNetwork{Role::member, "a", "id-a", std::nullopt, {}, 0},
                SavedNetwork{Role::member, "b", "id-b", std::nullopt, {}, 0},
                SavedNetwork{Role::member, "a2", "id-a", std::nullopt, {}, 0}};
  auto app = make_app(c);
  // Removes every entry with the id: two of the three share "id-a", which leaves one.
  EXPECT_EQ(invoke(app, "forget_network", R"({"hostId":"id-a"})"), Reply("null"));
  EXPECT_EQ(load_config(dir_).networks.size(), 1u);
  // The control character goes as well as the spaces around the name, leaving "Bo".
  EXPECT_EQ(invoke(app, "set_name", R"({"name":"  \u0007Bo  "})"), Reply("null"));
  EXPECT_EQ(load_config(dir_).name, "Bo");
  EXPECT_FALSE(invoke(app, "set_name", R"({"name":42})"));
  // Argument names must match exactly: "host_id" is not "hostId", so the command fails and the
  // list stays as it was.
  EXPECT_FALSE(invoke(app, "forget_network", R"({"host_id":"id-b"})"));
  EXPECT_EQ(load_config(dir_).networks.size(), 1u);
  EXPECT_FALSE(invoke(app, "copy_text", R"({"text":"x"})"));  // no clipboard here
  json::Value none = *json::parse("{}");
  // Command names are case-sensitive. An unknown one returns false and must not call the reply
  // function.
  EXPECT_FALSE(invoke_command(app, CommandHost{}, "Get_State", none, [](Reply) { FAIL(); }));
}

TEST_F(AppTest, StartSavedErrors) {
  Config c;
  c.networks = {SavedNetwork{Role::member, "kaputt", "nicht-hex", std::nullopt, {}, 0}};
  auto app = make_app(c);
  // The lookup comes before the id is decoded: "fehlt" is no valid id either, yet it is reported
  // as not found. Only a saved entry gets as far as the invalid-id message.
  EXPECT_EQ(invoke(app, "start_saved", R"({"hostId":"fehlt"})"),
            Reply(std::unexpected("Netzwerk nicht gefunden")));
  EXPECT_EQ(invoke(app, "start_saved", R"({"hostId":"nicht-hex"})"),
            Reply(std::unexpected("Ungültige Netzwerk-ID")));
  EXPECT_EQ(
      invoke(app, "join_network", R"({"code":"Cv-AAAA"})"),
      Reply(std::unexpected("Dieser Code ist ungültig. Bitte den kompletten Code einfügen.")));
}

}  // namespace
}  // namespace corvane

namespace corvane {
namespace {

TEST(SavedPeers, HostStartsWithItsSavedMembersOffline) {
  const EndpointId own = SecretKey::generate().public_id();
  const EndpointId a = SecretKey::generate().public_id();
  const EndpointId b = SecretKey::generate().public_id();
  const EndpointId c = SecretKey::generate().public_id();
  std::vector<KnownMember> saved = {
      {a.to_hex(), "Anna", Ipv4(10, 77, 0, 2)},  {"kein-schluessel", "X", Ipv4(10, 77, 0, 3)},
      {own.to_hex(), "Ich", Ipv4(10, 77, 0, 4)}, {c.to_hex(), "Falsch", Ipv4(10, 77, 0, 1)},
      {b.to_base32(), "Bo", Ipv4(10, 77, 0, 5)}, {a.to_hex(), "Anna neu", Ipv4(10, 77, 0, 6)},
  };
  PeerTable peers = saved_members_as_peers(saved, own);
  ASSERT_EQ(peers.size(), 2u);
  EXPECT_EQ(peers.at(a).name, "Anna neu");
  EXPECT_EQ(peers.at(a).ip, Ipv4(10, 77, 0, 6));
  EXPECT_EQ(peers.at(b).name, "Bo");
  // A saved member is only known, not connected, so it must start without connection and outbox.
  for (const auto& [id, p] : peers) {
    EXPECT_FALSE(p.online);
    EXPECT_FALSE(p.is_host);
    EXPECT_FALSE(p.conn);
    EXPECT_FALSE(p.outbox);
  }
}

}  // namespace
}  // namespace corvane
