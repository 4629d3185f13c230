// The reader's rules against a scripted library: it drains the ring before it waits, waits only
// after five empty attempts in a row, fetches the read-wait event once, sees the read-wait event
// before the shutdown, and ends on the shutdown or on a receive error other than an empty ring.
#include "tun/reader.h"

#include <cerrno>
#include <deque>

#include <gtest/gtest.h>

#include "os/event.h"
#include "tun/adapter.h"

namespace corvane {
namespace {

// What the scripted library answers and counts. The reader runs on the test's own thread.
struct Script {
  std::deque<int> receives;  // a packet of that many bytes; 0 an empty ring; < 0 that error
  int receive_calls = 0;
  int released = 0;
  int read_wait_fetches = 0;
  os::WaitHandle read_wait = 0;
};
Script g_script;
std::uint8_t g_packet[64];

std::uint8_t* receive(WintunSessionHandle, std::uint32_t* size) {
  ++g_script.receive_calls;
  int next = 0;
  if (!g_script.receives.empty()) {
    next = g_script.receives.front();
    g_script.receives.pop_front();
  }
  if (next > 0) {
    *size = std::uint32_t(next);
    return g_packet;
  }
  errno = next == 0 ? int(wintun::kErrorNoMoreItems) : -next;
  return nullptr;
}
void release(WintunSessionHandle, const std::uint8_t*) {
  ++g_script.released;
}
WintunWaitHandle read_wait_event(WintunSessionHandle) {
  ++g_script.read_wait_fetches;
  return reinterpret_cast<WintunWaitHandle>(g_script.read_wait);
}
void close_adapter(WintunAdapterHandle) {}
void end_session(WintunSessionHandle) {}

class ReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_script = Script{};
    auto module = os::Library::load("libc.so.6");
    ASSERT_TRUE(module) << module.error().to_string();
    auto library = std::make_shared<WintunLibrary>(WintunLibrary{
        .WintunCloseAdapter = &close_adapter,
        .WintunEndSession = &end_session,
        .WintunGetReadWaitEvent = &read_wait_event,
        .WintunReceivePacket = &receive,
        .WintunReleaseReceivePacket = &release,
        .module = std::move(*module),
    });
    auto adapter = std::make_shared<WintunAdapter>(kAdapterGuid, nullptr, 1, library, 1);
    auto shutdown = os::Event::create();
    ASSERT_TRUE(shutdown);
    auto wait = os::Event::create();
    ASSERT_TRUE(wait);
    read_wait_.emplace(std::move(*wait));
    g_script.read_wait = read_wait_->handle();
    session_ = std::make_shared<WintunSession>(library, adapter, nullptr, std::move(*shutdown));
  }

  // Runs the reader to its end; answers how many packets reached the routing.
  int run(bool node_alive = true) {
    int routed = 0;
    adapter_reader_loop(session_, [&](std::span<const std::uint8_t> p) {
      EXPECT_EQ(p.data(), g_packet) << "routed straight from the ring";
      ++routed;
      return node_alive;
    });
    return routed;
  }

  std::optional<os::Event> read_wait_;
  std::shared_ptr<WintunSession> session_;
};

TEST_F(ReaderTest, DrainsTheRingBeforeItSeesTheShutdown) {
  g_script.receives = {20, 0, 0, 30, 40};
  ASSERT_TRUE(session_->shutdown_event().set());
  EXPECT_EQ(run(), 3);
  EXPECT_EQ(g_script.released, 3);
  // Three packets, two empty attempts between them that did not wait, then five empty ones.
  EXPECT_EQ(g_script.receive_calls, 10);
  EXPECT_EQ(g_script.read_wait_fetches, 1);
}

TEST_F(ReaderTest, ReadWaitEventComesFirstAndIsFetchedOnce) {
  ASSERT_TRUE(read_wait_->set());
  ASSERT_TRUE(session_->shutdown_event().set());
  EXPECT_EQ(run(), 0);
  // Five fresh attempts after the read-wait event, then the shutdown at the second wait.
  EXPECT_EQ(g_script.receive_calls, 10);
  EXPECT_EQ(g_script.read_wait_fetches, 1);
}

TEST_F(ReaderTest, AReceiveErrorEndsTheReaderWithoutWaiting) {
  g_script.receives = {20, 0, -EIO, 30};
  // Set, so that a reader that waited would end too, and show it by fetching the event.
  ASSERT_TRUE(session_->shutdown_event().set());
  EXPECT_EQ(run(), 1);
  EXPECT_EQ(g_script.receive_calls, 3);
  EXPECT_EQ(g_script.read_wait_fetches, 0);
}

TEST_F(ReaderTest, PacketsOfAGoneNodeAreReleasedAndTheReaderGoesOn) {
  g_script.receives = {20, 30};
  ASSERT_TRUE(session_->shutdown_event().set());
  EXPECT_EQ(run(/*node_alive=*/false), 2);
  EXPECT_EQ(g_script.released, 2);
  EXPECT_EQ(g_script.receive_calls, 7);
}

}  // namespace
}  // namespace corvane
