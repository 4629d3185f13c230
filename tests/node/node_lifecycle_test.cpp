// The node's record, its stop signal, and stopping a running network.
#include <gtest/gtest.h>

#include "base/ui_language.h"
#include "node_harness.h"

namespace corvane::test {
namespace {

// Checks a node's status record and how a stop reaches sleeping tasks, open connections and new
// connection attempts. Some tests build a node with make and start no tasks, so nothing else
// changes its state; the others run a host with members and a hand-driven peer. Each test ends
// with stop_all, which also checks that the node's memory is released.
class NodeLifecycleTest : public NodeHarness {
 protected:
  void TearDown() override {
    // The language is set without any object to hold it, so it is put back here for the tests that
    // follow, even after a failed assertion.
    set_ui_english(false);
    NodeHarness::TearDown();
  }
};

TEST_F(NodeLifecycleTest, StartingTextIsGermanInBothLanguagesAndSetStatusNotifies) {
  set_ui_english(true);
  TestNode t = make(true, "Anna", SecretKey::generate().public_id());
  EXPECT_EQ(t.node->current_status(),
            (std::pair{NodeStatus::starting, std::string("Wird gestartet …")}));
  t.node->set_status(NodeStatus::waiting, "x");
  EXPECT_EQ(t.node->current_status(), (std::pair{NodeStatus::waiting, std::string("x")}));
  // Exactly one: neither building the node nor reading its status may notify.
  EXPECT_EQ(t.hooks->notified, 1);
  EXPECT_EQ(status_name(NodeStatus::rejected), "rejected");
  stop_all({&t});
}

TEST_F(NodeLifecycleTest, SleepOrStopEndsEarlyOnlyForAStop) {
  TestNode t = make(true, "Anna", SecretKey::generate().public_id());
  EXPECT_TRUE(run(sleep_or_stop(*t.node, 10ms)));

  // A stop ends the sleep of a task of the node at once, and the task with it.
  auto slept = std::make_shared<std::promise<bool>>();
  auto sleeping = slept->get_future();
  // The node and the promise are passed as parameters, so the coroutine's frame keeps both alive
  // for as long as the task runs.
  t.node->spawn(
      [](std::shared_ptr<Node> node,
         std::shared_ptr<std::promise<bool>> slept) -> asio::awaitable<void> {
        bool whole = true;
        try {
          whole = co_await sleep_or_stop(*node, 60s);
        } catch (const std::system_error&) {
          whole = false;  // cancelled before the sleep began
        }
        slept->set_value(whole);
      }(t.node, slept),
      "sleeper");
  t.node->begin_stop();
  // Asserted before get(), which would otherwise block for the rest of the 60 s sleep.
  ASSERT_EQ(sleeping.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(sleeping.get());
  // Polled, because the promise is set shortly before the coroutine ends and the task is counted
  // out.
  EXPECT_TRUE(eventually([&] { return t.node->running_tasks() == 0; }));

  // Already stopping: no wait at all, although the signal has long passed.
  auto again = start(sleep_or_stop(*t.node, 60s));
  ASSERT_EQ(again.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(again.get());
  stop_all({&t});
}

TEST_F(NodeLifecycleTest, StopClosesEveryConnectionWithByeAndReleasesTheNode) {
  TestNode host = start_host();
  RawPeer raw = raw_peer();
  ASSERT_TRUE(run(raw_hello(raw, host.id(), Hello{1, "Roh", std::nullopt})));
  TestNode a = start_member("Anna", host.id());
  TestNode b = start_member("Bert", host.id());
  for (auto* m : {&a, &b})
    ASSERT_TRUE(eventually([&] {
      // Each member lists the three others: the host, the raw peer and the other member. Two of
      // them have a connection, since the raw peer opens none to the members.
      return status(*m) == NodeStatus::online && m->node->read_peers([](const PeerTable& peers) {
        return peers.size() == 3 && std::count_if(peers.begin(), peers.end(), [](const auto& p) {
                                      return p.second.conn.has_value();
                                    }) == 2;
      });
    }));

  auto raw_closed = start(raw.conn->closed());
  std::weak_ptr<Node> weak_host = host.node;
  // The wait for closed() was started before this stop, so the close is observed from outside
  // while the host shuts down.
  stop(host);
  ASSERT_EQ(raw_closed.wait_for(5s), std::future_status::ready);
  auto info = raw_closed.get();
  EXPECT_TRUE(info.application);
  EXPECT_EQ(info.code, 0u);
  EXPECT_EQ(info.reason, "bye");
  // Drops the test's own reference; the node can then expire once its tasks have let go too.
  host.node.reset();
  EXPECT_TRUE(eventually([&] { return weak_host.expired(); }));

  // A member's stop ends its mesh connection; the other member's entry lets go of it.
  const EndpointId a_id = a.id();
  // This resets a.node, so the id had to be read beforehand.
  stop_all({&a});
  EXPECT_TRUE(eventually([&] {
    auto entry = b.node->peer(a_id);
    // The entry itself must stay in the table; just its connection goes.
    return entry && !entry->conn;
  }));
  stop_all({&b});
}

TEST_F(NodeLifecycleTest, AttemptAfterTheStopFlagIsRefused) {
  TestNode host = start_host();
  host.node->begin_stop();
  RawPeer raw = raw_peer();
  // The host's endpoint still exists here, as begin_stop alone does not shut the node down.
  // raw_connect also opens a stream, so the refusal may show at either step.
  auto r = run(raw_connect(raw, host.id()));
  EXPECT_FALSE(r);
  stop_all({&host});
}

}  // namespace
}  // namespace corvane::test
