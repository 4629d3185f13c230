// The adapter layer on Windows over the stand-in DLL: placement and loading, creation, the reader
// loop, write_packet, set_ip and the purge with the recording netsh and powershell.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "base/ui_language.h"
#include "os/interface.h"
#include "standin.h"
#include "test_paths.h"
#include "tool_log.h"
#include "tun/adapter.h"
#include "tun/purge.h"
#include "tun/reader.h"
#include "tun/system_commands.h"
#include "tun/wintun_device.h"
#include "tun/wintun_image.h"
#include "tun/wintun_library.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using corvane::testing::Standin;
using corvane::testing::TempDir;
using corvane::testing::ToolLog;
using corvane::testing::ToolRun;
using Bytes = std::vector<std::uint8_t>;

// A file that can't be opened reads as empty, because the stream buffer then gives end of file at
// once. No separate error comes back.
std::vector<std::uint8_t> read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The four-iterator form of std::equal also compares lengths, so a truncated or longer file counts
// as different. With three iterators a file longer than the image would be read past the image's
// end.
bool image_equals(const std::filesystem::path& p) {
  const auto image = wintun_image();
  const auto bytes = read_file(p);
  return std::equal(bytes.begin(), bytes.end(), image.begin(), image.end());
}

#ifdef CORVANE_REAL_WINTUN
// A constant instead of an #ifdef inside ASSERT_LOADED, since a macro body can't hold preprocessor
// directives. Both builds therefore compile the skip branch.
constexpr bool kRealWintun = true;
#else
constexpr bool kRealWintun = false;
#endif

// The real wintun.dll may not load under Wine (it needs the system's device set-up libraries):
// with it, a failed load is a skip; with the stand-in, a failure.
#define ASSERT_LOADED(lib)                                                            \
  do {                                                                                \
    if (!(lib) && kRealWintun)                                                        \
      GTEST_SKIP() << "wintun.dll does not load here: " << (lib).error().to_string(); \
    ASSERT_TRUE(lib) << (lib).error().to_string();                                    \
  } while (0)

// Polls about once a millisecond for up to ten seconds. The condition is tested before the
// deadline, so it runs at least once, and one that came true during the last sleep still counts.
bool eventually(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// ---- placement and loading ----

TEST(WintunPlacement, WritesLoadsAndLeavesAnIdenticalCopyAlone) {
  TempDir dir;
  const auto path = dir.path() / "wintun.dll";
  {
    auto lib = install_and_load_wintun(dir.path());
    // Checked before ASSERT_LOADED, so that the placement is still tested where the real DLL
    // doesn't load and the test ends there as skipped.
    EXPECT_TRUE(image_equals(path));
    ASSERT_LOADED(lib);
    EXPECT_NE((*lib)->WintunSendPacket, nullptr);
    EXPECT_NE(GetModuleHandleW(path.c_str()), nullptr);
  }
  // Every WintunLibrary unloads its own load.
  EXPECT_EQ(GetModuleHandleW(path.c_str()), nullptr);

  // Backdated by a day, so that any rewrite of the file would show as a changed time, even on a
  // file system with coarse time stamps.
  std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - 24h);
  const auto old = std::filesystem::last_write_time(path);  // as the file system keeps it
  {
    auto first = install_and_load_wintun(dir.path());
    auto second = install_and_load_wintun(dir.path());
    ASSERT_LOADED(first);
    ASSERT_LOADED(second);
    EXPECT_EQ(std::filesystem::last_write_time(path), old);
    // Windows counts the loads of a module. Dropping the first library takes one away, and the
    // module must stay mapped for the second until the block ends.
    first->reset();
    EXPECT_NE(GetModuleHandleW(path.c_str()), nullptr);
  }
  EXPECT_EQ(GetModuleHandleW(path.c_str()), nullptr);
}

TEST(WintunPlacement, ReplacesAnyOtherContent) {
  TempDir dir;
  const auto path = dir.path() / "wintun.dll";
  Bytes changed(wintun_image().begin(), wintun_image().end());
  // Flips one byte in the middle and keeps the length, so a check of the size or of the file's
  // start alone would miss it.
  changed[changed.size() / 2] ^= 0xFF;
  const std::vector<std::pair<const char*, Bytes>> cases = {
      {"one byte changed", changed},
      {"shorter", Bytes(changed.begin(), changed.end() - 1)},
      {"empty", Bytes{}},
  };
  for (const auto& [name, content] : cases) {
    SCOPED_TRACE(name);
    {
      // The inner block closes the stream, which flushes the content and frees the handle before
      // the installer opens the same file.
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(content.data()), std::streamsize(content.size()));
    }
    // lib lives for one pass only. The DLL has to be unloaded before the next pass truncates the
    // file, because Windows refuses writes to a loaded image.
    auto lib = install_and_load_wintun(dir.path());
    EXPECT_TRUE(image_equals(path));
    ASSERT_LOADED(lib);
  }
}

TEST(WintunPlacement, AnUnwritableFolderIsThePlacementError) {
  TempDir dir;
  // Two missing levels make the parent folder itself absent. Windows reports that as error 3, path
  // not found, which is expected below as the cause under the placement message.
  auto lib = install_and_load_wintun(dir.path() / "missing" / "folder");
  ASSERT_FALSE(lib);
  EXPECT_EQ(lib.error().message(), "wintun.dll konnte nicht abgelegt werden");
  ASSERT_FALSE(lib.error().causes().empty());
  EXPECT_NE(lib.error().causes()[0].find("(os error 3)"), std::string::npos)
      << lib.error().to_string();
}

// ---- creation ----

class AdapterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Some tests switch to English and don't switch back, so each test starts by choosing German
    // again.
    set_ui_english(false);
    auto lib = install_and_load_wintun(dir_.path());
    ASSERT_LOADED(lib);
    // Keeps the DLL loaded after the local result goes, for as long as the fixture or an object
    // built from it holds the pointer.
    library_ = *lib;
    auto standin = Standin::attach(dir_.path() / "wintun.dll");
    if (!standin)
      GTEST_SKIP() << "the build holds the real wintun.dll; these tests need the stand-in";
    standin_ = *standin;
    // The tests compare absolute counts, such as exactly five receive calls, so counting has to
    // start afresh for each test.
    standin_->reset();
  }

  // An adapter and session as create_adapter builds them, with a chosen interface index, for
  // tests that need no interface "Corvane" in the system.
  std::shared_ptr<WintunSession> open_session(std::uint32_t if_index = 23) {
    const std::u16string name = u"Corvane";
    WintunAdapterHandle h =
        library_->WintunCreateAdapter(name.c_str(), name.c_str(), &kAdapterGuid);
    EXPECT_NE(h, nullptr);
    adapter_ = std::make_shared<WintunAdapter>(kAdapterGuid, h, 1, library_, if_index);
    WintunSessionHandle s = library_->WintunStartSession(h, kRingCapacity);
    EXPECT_NE(s, nullptr);
    auto shutdown = os::Event::create();
    EXPECT_TRUE(shutdown);
    return std::make_shared<WintunSession>(library_, adapter_, s, std::move(*shutdown));
  }

  // Declared first and so destroyed last: the library pointer below is released before the folder
  // goes, as a loaded DLL can't be deleted.
  TempDir dir_;
  std::shared_ptr<const WintunLibrary> library_;
  // A reference besides the session's own. A test that expects the adapter to be closed before the
  // fixture ends must reset this one too.
  std::shared_ptr<WintunAdapter> adapter_;
  std::optional<Standin> standin_;
};

// A failed lookup of any kind counts as absent.
bool corvane_interface_present() {
  return bool(os::interface_luid_from_alias("Corvane"));
}

TEST_F(AdapterTest, CreateAdapterPassesNameTypeGuidAndCapacity) {
  auto guard = create_adapter(dir_.path());
  // A snapshot taken while the guard is still alive. The checks after a teardown fetch the figures
  // anew.
  const StandinStats s = standin_->stats();
  EXPECT_EQ(s.create_calls, 1u);
  EXPECT_EQ(std::wstring(s.last_name), L"Corvane");
  EXPECT_EQ(std::wstring(s.last_tunnel_type), L"Corvane");
  // Spelled out instead of using kAdapterGuid, so that a change to that constant fails here.
  const GUID want = {0x5B2D7F31, 0x0C4E, 0x4A96, {0x8E, 0x17, 0x3D, 0x9F, 0x60, 0xA2, 0xC8, 0x45}};
  // A GUID is 4 + 2 + 2 + 8 = 16 bytes without padding, so comparing the raw memory is exact.
  EXPECT_EQ(std::memcmp(&s.last_guid, &want, sizeof want), 0);
  EXPECT_TRUE(s.logger_set);

  if (!corvane_interface_present()) {
    // No interface of that name here: the new adapter is closed again and the lookup's system
    // message follows the adapter text.
    ASSERT_FALSE(guard);
    // rfind with position 0 can match only at the start, which makes this a prefix test. The
    // system's message after it varies.
    EXPECT_EQ(guard.error().to_string().rfind(
                  "Die virtuelle Netzwerkkarte konnte nicht erstellt werden: ", 0),
              0u)
        << guard.error().to_string();
    EXPECT_NE(guard.error().to_string().find("(os error "), std::string::npos);
    EXPECT_TRUE(guard.error().causes().empty());
    EXPECT_EQ(standin_->stats().adapters_open, 0u);
    GTEST_SKIP() << "no interface \"Corvane\" (the harness makes one when run as root)";
  }
  ASSERT_TRUE(guard) << guard.error().to_string();
  EXPECT_EQ(s.last_capacity, 0x400000u);
  EXPECT_EQ(s.sessions_open, 1u);
  auto index = os::interface_index_from_luid(*os::interface_luid_from_alias("Corvane"));
  EXPECT_EQ(guard->adapter()->if_index(), *index);
  EXPECT_FALSE(guard->has_reader());
  { AdapterGuard dropped = std::move(*guard); }
  // The guard was moved into a local of the block above, whose destructor has closed the session
  // and then left no adapter open.
  EXPECT_EQ(standin_->stats().sessions_open, 0u);
  EXPECT_EQ(standin_->stats().adapters_open, 0u);
}

TEST_F(AdapterTest, RefusedCreationAndSessionLeaveNoAdapter) {
  standin_->fail_next(standin_fail_create);
  auto refused = create_adapter(dir_.path());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(),
            "Die virtuelle Netzwerkkarte konnte nicht erstellt werden: Failed to create adapter");
  set_ui_english(true);
  // The failure is armed again for the second attempt. Only the translated text in front changes;
  // the DLL's own message stays as it is.
  standin_->fail_next(standin_fail_create);
  refused = create_adapter(dir_.path());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(),
            "The virtual network adapter couldn’t be created: Failed to create adapter");
  EXPECT_EQ(standin_->stats().adapters_open, 0u);

  if (!corvane_interface_present()) GTEST_SKIP() << "no interface \"Corvane\" for the session case";
  // The interface lookup comes before the session is started, so without an interface creation
  // would already fail there. Here the adapter exists when the session is refused, and the error
  // path has to close it.
  standin_->fail_next(standin_fail_start_session);
  auto no_session = create_adapter(dir_.path());
  ASSERT_FALSE(no_session);
  EXPECT_EQ(no_session.error().to_string(), "WintunStartSession failed");
  EXPECT_EQ(standin_->stats().adapters_open, 0u);
}

// ---- the reader loop ----

class ReaderTest : public AdapterTest {
 protected:
  // The thread owns a reference of its own and moves it into the loop, hence the mutable lambda;
  // session_ stays behind for stop() to signal. node_alive is what the route callback answers for
  // every packet.
  void start(bool node_alive = true) {
    session_ = open_session();
    reader_ = std::thread([this, node_alive, session = session_]() mutable {
      adapter_reader_loop(std::move(session), [this, node_alive](std::span<const std::uint8_t> p) {
        std::lock_guard lock(mutex_);
        routed_.emplace_back(p.begin(), p.end());
        return node_alive;
      });
    });
  }
  // The reader is blocked in its wait after `empty` empty attempts in all.
  bool waiting_after(DWORD empty) {
    // The empty attempts add up over the whole test: 5, then 10, then 15. The comparison is exact,
    // so a reader that goes on polling overshoots the figure and the wait fails after ten seconds.
    return eventually([&] {
      auto s = standin_->stats();
      return s.empty_receives == empty && s.wait_event_fetches == 1;
    });
  }
  std::size_t routed() {
    std::lock_guard lock(mutex_);
    return routed_.size();
  }
  void stop() {
    // Signal first, then join: a waiting reader ends only on this event. The thread must be joined
    // before the fixture goes, since destroying a joinable std::thread terminates the process.
    ASSERT_TRUE(session_->shutdown_event().set());
    reader_.join();
  }

  std::shared_ptr<WintunSession> session_;
  std::thread reader_;
  std::mutex mutex_;  // guards: routed_
  std::vector<Bytes> routed_;
};

TEST_F(ReaderTest, DrainsTheRingThenWaitsAfterFiveEmptyAttemptsAndEndsOnShutdown) {
  start();
  ASSERT_TRUE(waiting_after(5));
  EXPECT_EQ(standin_->stats().receive_calls, 5u);

  // Three packets, one wake-up: they are drained in a row, then five empty attempts, then the
  // wait again; the read-wait event is fetched once for the session.
  for (std::uint8_t i = 1; i <= 3; ++i) ASSERT_TRUE(standin_->inject(Bytes(20, i), i == 3));
  // Only the third packet signalled the event. Five new empty attempts on top of the first five
  // make 10.
  ASSERT_TRUE(waiting_after(10));
  StandinStats s = standin_->stats();
  EXPECT_EQ(s.receive_calls, 5u + 3u + 5u);
  EXPECT_EQ(s.released_packets, 3u);
  ASSERT_EQ(routed(), 3u);
  // Read without the mutex: routed() has just locked it and counted three, so the reader's writes
  // are visible, and no packet is left that could change the vector.
  EXPECT_EQ(routed_[0], Bytes(20, 1));
  EXPECT_EQ(routed_[2], Bytes(20, 3));

  stop();
  // Still 5 + 3 + 5 = 13: the shutdown ends the loop straight from its wait, without another look
  // at the ring.
  EXPECT_EQ(standin_->stats().receive_calls, 13u);
}

TEST_F(ReaderTest, APacketAndTheShutdownTogether) {
  start();
  ASSERT_TRUE(waiting_after(5));
  // Both events signalled: the read-wait event is reported first, so the packet is routed before
  // the shutdown is seen at the next wait.
  ASSERT_TRUE(standin_->inject(Bytes(60, 7)));
  // The reader may wake between the two signals or after both. The packet is routed either way, so
  // the result doesn't depend on timing.
  stop();
  EXPECT_EQ(routed(), 1u);
  EXPECT_EQ(standin_->stats().released_packets, 1u);
}

TEST_F(ReaderTest, PacketsForAGoneNodeAreReleasedAndTheReaderGoesOn) {
  start(/*node_alive=*/false);
  ASSERT_TRUE(waiting_after(5));
  // Injected without a wake-up, so the next packet wakes the reader for both. The callback answers
  // false for the first, and the second must still be taken.
  ASSERT_TRUE(standin_->inject(Bytes(20, 1), false));
  ASSERT_TRUE(standin_->inject(Bytes(20, 2)));
  ASSERT_TRUE(waiting_after(10));
  EXPECT_EQ(standin_->stats().released_packets, 2u);
  ASSERT_TRUE(standin_->inject(Bytes(20, 3)));
  ASSERT_TRUE(waiting_after(15));
  EXPECT_EQ(standin_->stats().released_packets, 3u);
  stop();
}

TEST_F(ReaderTest, AReceiveErrorOtherThanAnEmptyRingEndsIt) {
  // Armed before the thread starts, so that the very first receive call meets it.
  standin_->fail_next(standin_fail_receive, ERROR_INVALID_HANDLE);
  start();
  // Nothing signals the shutdown here; that the join returns at all shows that the loop ended by
  // itself.
  reader_.join();
  ASSERT_TRUE(standin_->inject(Bytes(20, 1)));
  const StandinStats s = standin_->stats();
  EXPECT_EQ(s.receive_calls, 1u);
  // The error came before the fifth empty attempt, so the loop never got as far as asking for the
  // wait event.
  EXPECT_EQ(s.wait_event_fetches, 0u);
  EXPECT_EQ(routed(), 0u);
}

TEST_F(ReaderTest, CloseDeviceSignalsAndJoinsTheReader) {
  auto session = open_session();
  AdapterGuard guard(session, adapter_);
  // The test gives up its own references, so that the guard decides when session and adapter
  // close. Otherwise the counts at the end couldn't reach zero.
  session.reset();
  adapter_.reset();
  // Atomic because the reader thread writes it. It is destroyed before the guard, being declared
  // later, so the reader must have been joined by close_device before this scope ends.
  std::atomic<int> packets{0};
  guard.start_reader([&](std::span<const std::uint8_t>) {
    ++packets;
    return true;
  });
  ASSERT_TRUE(waiting_after(5));
  ASSERT_TRUE(standin_->inject(Bytes(20, 1)));
  ASSERT_TRUE(waiting_after(10));
  close_device(guard);  // returns only once the reader has ended
  EXPECT_EQ(packets.load(), 1);
  EXPECT_EQ(standin_->stats().sessions_open, 0u);
  EXPECT_EQ(standin_->stats().adapters_open, 0u);
}

// ---- write_packet ----

TEST_F(AdapterTest, WritePacketUpToTheLargestSizeAndDropsWhatDoesNotFit) {
  auto session = open_session();
  AdapterGuard guard(std::move(session), adapter_);
  WintunDevice device(guard);

  Bytes largest(65535);
  // The values repeat only after 256 bytes, as 7 is odd, so bytes that were shifted or lost show
  // up in the comparison.
  for (std::size_t i = 0; i < largest.size(); ++i) largest[i] = std::uint8_t(i * 7);
  device.write_packet(largest);
  EXPECT_EQ(standin_->take(), largest);
  // One byte more than the largest IPv4 packet: it must be dropped whole, not cut to size.
  device.write_packet(Bytes(65536, 1));
  EXPECT_EQ(standin_->take(), std::nullopt);

  // A full ring: the packet is lost at once; once there is room again the next one goes in.
  const std::size_t fit = kRingCapacity / 65535;
  // With a capacity of 4,194,304 bytes, 64 packets of 65,535 bytes fit and 64 bytes are left over,
  // too few for another. The ring starts empty, since the first packet was taken out above.
  for (std::size_t i = 0; i < fit; ++i) device.write_packet(largest);
  EXPECT_EQ(standin_->stats().sent_packets, 1u + fit);
  device.write_packet(Bytes(65535, 2));
  // Unchanged at 1 + 64 = 65; the 1 is the first packet of the test.
  EXPECT_EQ(standin_->stats().sent_packets, 1u + fit);
  ASSERT_TRUE(standin_->take());
  device.write_packet(Bytes(1000, 3));
  EXPECT_EQ(standin_->stats().sent_packets, 2u + fit);
}

// ---- set_ip and the purge, through the recording tools ----

class CommandsTest : public AdapterTest {
 protected:
  void SetUp() override {
    AdapterTest::SetUp();
    // A skip in the base SetUp returns only from that function, so it has to be asked for here.
    // Going on would open a log for a test that won't run.
    if (IsSkipped()) return;
    if (!ToolLog::recorder_installed()) {
      GTEST_SKIP() << "netsh is not the recording tool (scripts/test-windows.sh installs it)";
    }
    log_.emplace(dir_.path() / "tools.log");
  }
  // A member of the derived class, so it is destroyed before the base's folder, which holds the
  // log file.
  std::optional<ToolLog> log_;
};

const std::vector<std::string> kAddress23 = {
    "interface",         "ipv4", "set", "address", "name=23", "source=static", "address=10.77.0.5",
    "mask=255.255.255.0"};
// store=active changes the running configuration only; the MTU isn't kept over a restart.
const std::vector<std::string> kMtu23 = {"interface", "ipv4",     "set",         "subinterface",
                                         "23",        "mtu=1280", "store=active"};
const std::vector<std::string> kDeleteRule = {"advfirewall", "firewall", "delete", "rule",
                                              "name=Corvane"};

TEST_F(CommandsTest, SetIpRunsAddressThenMtuThenTheFirewallScripts) {
  auto session = open_session(23);
  AdapterGuard guard(std::move(session), adapter_);
  auto device = std::make_shared<WintunDevice>(guard);
  auto r = device->set_ip(Ipv4(10, 77, 0, 5));
  ASSERT_TRUE(r) << r.error().to_string();
  // The firewall scripts run on a thread of their own, so set_ip may return before they have been
  // logged.
  auto runs = log_->wait_for(4, 10s);
  ASSERT_EQ(runs.size(), 4u);
  EXPECT_EQ(runs[0].tool, "netsh");
  EXPECT_EQ(runs[0].args, kAddress23);
  EXPECT_EQ(runs[1].tool, "netsh");
  EXPECT_EQ(runs[1].args, kMtu23);
  // The script arrives through the command line byte for byte.
  EXPECT_EQ(runs[2].tool, "powershell");
  EXPECT_EQ(runs[2].args, install_firewall_command().args);
  EXPECT_EQ(runs[3].tool, "powershell");
  EXPECT_EQ(runs[3].args, network_profile_command()->args);
}

// The network category may take 15 s; a teardown meanwhile deletes the rule without waiting.
TEST_F(CommandsTest, TeardownDoesNotWaitForTheNetworkCategory) {
  log_->hold(L"Set-NetConnectionProfile");
  auto session = open_session(23);
  auto guard = std::make_unique<AdapterGuard>(std::move(session), adapter_);
  auto device = std::make_shared<WintunDevice>(*guard);
  ASSERT_TRUE(device->set_ip(Ipv4(10, 77, 0, 5)));
  ASSERT_EQ(log_->wait_for(4, 10s).size(), 4u);  // the category's run has started and waits
  // Runs on another thread so that a teardown that blocks shows as a timeout instead of hanging
  // the test.
  auto teardown = std::async(std::launch::async, [&] {
    device.reset();
    guard.reset();
  });
  const bool done = teardown.wait_for(10s) == std::future_status::ready;
  // Released before the second wait, whatever the outcome: a teardown that did depend on the held
  // run could otherwise never finish.
  log_->release();
  teardown.wait();
  EXPECT_TRUE(done) << "the teardown waited for the network category";
  auto runs = log_->runs();
  ASSERT_GE(runs.size(), 5u);
  // The fifth run, logged while the fourth was still held.
  EXPECT_EQ(runs[4].args, kDeleteRule);
}

TEST_F(CommandsTest, AFailedAddressCommandStopsThere) {
  auto session = open_session(23);
  AdapterGuard guard(std::move(session), adapter_);
  auto device = std::make_shared<WintunDevice>(guard);
  // The line breaks and the indent around the text must not reach the user: the expected message
  // holds the bare sentence.
  log_->fail(L"netsh", L"\r\n  Das Objekt ist bereits vorhanden.\r\n\r\n");
  auto r = device->set_ip(Ipv4(10, 77, 0, 5));
  ASSERT_FALSE(r);
  EXPECT_EQ(
      r.error().to_string(),
      "IP-Adresse konnte nicht gesetzt werden: netsh meldet: Das Objekt ist bereits vorhanden.");
  set_ui_english(true);
  log_->fail(L"netsh", L"Das Objekt ist bereits vorhanden.");
  r = device->set_ip(Ipv4(10, 77, 0, 5));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(),
            "The IP address couldn’t be set: netsh meldet: Das Objekt ist bereits vorhanden.");
  std::this_thread::sleep_for(500ms);  // a firewall thread, had one started, would log by now
  auto runs = log_->runs();
  // One run for each of the two set_ip calls. Neither went on to the MTU command after the address
  // failed.
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[1].args, kAddress23);
}

TEST_F(CommandsTest, TeardownDeletesTheRule) {
  {
    auto session = open_session(23);
    AdapterGuard guard(std::move(session), adapter_);
  }
  // No wait is needed, because the guard's destructor runs the command before it returns. The rule
  // is deleted even though set_ip was never called.
  auto runs = log_->runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].tool, "netsh");
  EXPECT_EQ(runs[0].args, kDeleteRule);
}

TEST_F(CommandsTest, PurgeRemovesRuleListAdapterDriverAndFile) {
  library_.reset();  // the purge loads its own; the file can then be deleted
  const auto path = dir_.path() / "wintun.dll";
  // The second round starts with the file already gone, and has to succeed just the same.
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    auto r = purge_system_changes(dir_.path());
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(GetModuleHandleW(path.c_str()), nullptr);
  }
  auto runs = log_->runs();
  // Two commands for each round, the rule first and then the network list.
  ASSERT_EQ(runs.size(), 4u);
  EXPECT_EQ(runs[0].args, kDeleteRule);
  EXPECT_EQ(runs[1].tool, "powershell");
  EXPECT_EQ(runs[1].args, network_list_purge_commands()[0].args);

  // Unplaceable: the rule and the list are gone already when the placement error comes.
  auto refused = purge_system_changes(dir_.path() / "missing" / "folder");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "wintun.dll konnte nicht abgelegt werden");
  // The four runs from before plus the same two again, although the placement failed afterwards.
  EXPECT_EQ(log_->runs().size(), 6u);
}

}  // namespace
}  // namespace corvane
