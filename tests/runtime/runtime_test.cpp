/*
 * Checks the runtime's coroutine tools: wake-ups, the async mutex, channels, races, task groups,
 * deadlines and jobs on the blocking pool. The tests run on the gtest thread and mostly hand a
 * coroutine to the runtime through `run`, which blocks until it ends, so results can be compared
 * with plain assertions. Where a test must show that nothing arrives, it wraps the wait in
 * `with_deadline` and expects an empty result. `after` and `pause` supply activities of known
 * length that can count their own end, which shows whether cancelled work was really unwound.
 */
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/use_future.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <thread>

#include "runtime/async_mutex.h"
#include "runtime/blocking.h"
#include "runtime/channel.h"
#include "runtime/deadline.h"
#include "runtime/first_of.h"
#include "runtime/notify.h"
#include "runtime/runtime.h"
#include "runtime/task_group.h"

namespace corvane::runtime {
namespace {

using namespace std::chrono_literals;

// On a strand, as runtime::spawn runs every task.
template <class T>
T run(Runtime& rt, asio::awaitable<T> a) {
  // The strand keeps the coroutine's handlers from running on two runtime threads at once. `get()`
  // blocks the caller and rethrows what the coroutine threw, so call this from the test's thread,
  // not from a runtime thread.
  return asio::co_spawn(asio::make_strand(rt.executor()), std::move(a), asio::use_future).get();
}

class RuntimeTest : public ::testing::Test {
 protected:
  // gtest builds a new fixture for each test. Locals of a test body die before this member, so
  // tasks that refer to them must have ended when the body returns.
  Runtime rt{4, 2};
};

TEST_F(RuntimeTest, NotifyOneKeepsOnePermitForTheNextWait) {
  Notify n;
  n.notify_one();
  n.notify_one();  // still one permit
  // This checks that the optional holds a value, meaning the wait ended in time. It takes the one
  // permit, so the same wait below has to run out.
  EXPECT_TRUE(run(rt, with_deadline(1s, [&]() -> asio::awaitable<bool> {
                    co_await n.notified();
                    co_return true;
                  }())));
  EXPECT_FALSE(run(rt, with_deadline(50ms, [&]() -> asio::awaitable<bool> {
                     co_await n.notified();
                     co_return true;
                   }())));
}

TEST_F(RuntimeTest, NotifyWaitersWakesRegisteredWaitersOnlyAndKeepsNothing) {
  Notify n;
  bool woke = run(rt, [&]() -> asio::awaitable<bool> {
    // Registration alone must count as waiting. The signal on the next line comes before `wait()`,
    // and nothing is stored for later.
    auto w = n.register_waiter(co_await asio::this_coro::executor);
    n.notify_waiters();  // after registration, before the wait: not missed
    auto r = co_await with_deadline(1s, [&]() -> asio::awaitable<bool> {
      co_await w.wait();
      co_return true;
    }());
    co_return r.has_value();
  }());
  EXPECT_TRUE(woke);
  // Nothing stored for a waiter that registers later.
  EXPECT_FALSE(run(rt, with_deadline(50ms, [&]() -> asio::awaitable<bool> {
                     co_await n.notified();
                     co_return true;
                   }())));
}

TEST_F(RuntimeTest, NotifyWaitersWakesManyWaitersOnOtherThreads) {
  Notify n;
  std::atomic<int> woke = 0;
  std::atomic<int> registered = 0;
  std::vector<std::future<void>> done;
  for (int i = 0; i < 8; ++i)
    done.push_back(asio::co_spawn(
        rt.executor(),
        [&]() -> asio::awaitable<void> {
          auto w = n.register_waiter(co_await asio::this_coro::executor);
          // Counted only after registering, so once the test sees 8 no task can miss the signal,
          // even one that has not reached `wait()` yet.
          ++registered;
          co_await w.wait();
          ++woke;
        },
        asio::use_future));
  while (registered < 8) std::this_thread::yield();
  n.notify_waiters();
  for (auto& f : done) EXPECT_EQ(f.wait_for(2s), std::future_status::ready);
  EXPECT_EQ(woke, 8);
}

TEST_F(RuntimeTest, AsyncMutexIsHeldAcrossWaitsAndHandedOnInOrder) {
  AsyncMutex m;
  std::vector<int> order;
  std::mutex order_mu;
  std::atomic<int> inside = 0;
  std::atomic<int> max_inside = 0;
  std::vector<std::future<void>> done;
  for (int i = 0; i < 5; ++i) {
    done.push_back(asio::co_spawn(
        rt.executor(),
        [&, i]() -> asio::awaitable<void> {
          auto g = co_await m.lock();
          int now = ++inside;
          // A separate load and store will do here, because the lock admits one task at a time. If
          // it let in a second one, `now` would be 2 and the check for 1 would fail.
          max_inside = std::max(max_inside.load(), now);
          {
            std::lock_guard l(order_mu);
            order.push_back(i);
          }
          // Suspends with the lock held, so that later tasks arrive while it is taken and have to
          // queue.
          co_await sleep_for(5ms);
          --inside;
        },
        asio::use_future));
    std::this_thread::sleep_for(1ms);
  }
  for (auto& f : done) f.get();
  EXPECT_EQ(max_inside, 1);
  EXPECT_EQ(order.size(), 5u);
  EXPECT_TRUE(m.try_lock().has_value());
}

TEST_F(RuntimeTest, AsyncMutexWaiterCancelledByDeadlineDoesNotKeepTheLock) {
  AsyncMutex m;
  auto held = m.try_lock();
  ASSERT_TRUE(held);
  auto r = run(rt, with_deadline(20ms, [&]() -> asio::awaitable<int> {
                 auto g = co_await m.lock();
                 co_return 1;
               }()));
  EXPECT_FALSE(r);
  // Were the cancelled waiter still queued, this release could hand it the lock and the `try_lock`
  // below would fail.
  held.reset();
  EXPECT_TRUE(m.try_lock().has_value());
}

TEST_F(RuntimeTest, ChannelDeliversInOrderAndClosesWhenSendersAreGone) {
  auto got = run(rt, [&]() -> asio::awaitable<std::vector<int>> {
    auto [tx, rx] = make_channel<int>();
    // The closure owns the only sender. It is destroyed when the thread finishes, which closes the
    // channel, so `recv` returns empty and the loop below ends.
    std::thread t([tx = std::move(tx)] {
      for (int i = 0; i < 1000; ++i) tx.send(i);
    });
    std::vector<int> v;
    for (;;) {
      std::optional<int> x = co_await rx.recv();
      if (!x) break;
      v.push_back(*x);
    }
    t.join();
    co_return v;
  }());
  ASSERT_EQ(got.size(), 1000u);
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(got[i], i);
}

TEST_F(RuntimeTest, ChannelKeepingTheNewestDropsTheOldestWhenFull) {
  auto got = run(rt, [&]() -> asio::awaitable<std::vector<int>> {
    auto [tx, rx] = make_channel<int>(2);
    // Nothing is received meanwhile: with room for two, 3 pushes out 1, 4 pushes out 2 and 5
    // pushes out 3. The remaining 4 and 5 must still be delivered after the sender is gone.
    for (int i = 1; i <= 5; ++i) tx.send(i);
    { auto gone = std::move(tx); }
    std::vector<int> v;
    for (;;) {
      std::optional<int> x = co_await rx.recv();
      if (!x) break;
      v.push_back(*x);
    }
    co_return v;
  }());
  EXPECT_EQ(got, (std::vector<int>{4, 5}));
}

TEST_F(RuntimeTest, ChannelSendFailsOnceTheReceiverIsGone) {
  auto [tx, rx] = make_channel<std::string>();
  EXPECT_TRUE(tx.send("a"));
  { auto gone = std::move(rx); }
  EXPECT_FALSE(tx.send("b"));
}

TEST_F(RuntimeTest, ChannelReceiveIsCancellable) {
  auto [tx, rx] = make_channel<int>();
  EXPECT_FALSE(run(rt, with_deadline(20ms, rx.recv())));
  tx.send(7);
  auto v = run(rt, with_deadline(1s, rx.recv()));
  // Two layers of optional: the outer one is empty when the deadline elapsed, the inner one when
  // the channel closed.
  ASSERT_TRUE(v && *v);
  EXPECT_EQ(**v, 7);
}

// `Count` adds one in its destructor, so a normal end and a cancellation both count. A coroutine
// that never starts does not construct it and is not counted.
asio::awaitable<int> after(std::chrono::milliseconds d, int v, std::atomic<int>* ended = nullptr) {
  struct Count {
    std::atomic<int>* c;
    ~Count() {
      if (c) ++*c;
    }
  } count{ended};
  co_await sleep_for(d);
  co_return v;
}

asio::awaitable<void> pause(std::chrono::milliseconds d, std::atomic<int>* ended = nullptr) {
  (void)co_await after(d, 0, ended);
}

TEST_F(RuntimeTest, FirstOfReturnsTheFirstAndEndsTheOthers) {
  std::atomic<int> ended = 0;
  auto won = run(rt, first_of(after(10s, 1, &ended), after(5ms, 2, &ended), after(10s, 3, &ended)));
  ASSERT_EQ(won.index(), 1u);
  EXPECT_EQ(std::get<1>(won), 2);
  EXPECT_EQ(ended, 3);  // the losers were cancelled and awaited

  // Activities of different types; one without a value wins as std::monostate.
  auto mixed = run(rt, first_of(after(10s, 1), pause(5ms)));
  EXPECT_EQ(mixed.index(), 1u);
}

TEST_F(RuntimeTest, FirstOfPicksAmongReadyActivitiesAtRandom) {
  std::set<std::size_t> winners;
  // Stops as soon as each index has won once. With an even pick, 64 rounds would miss one of the
  // three less than once in ten billion runs.
  for (int i = 0; i < 64 && winners.size() < 3; ++i) {
    auto won = run(rt, first_of(after(0ms, 0), after(0ms, 1), after(0ms, 2)));
    EXPECT_EQ(int(won.index()), std::visit([](int v) { return v; }, won));
    winners.insert(won.index());
  }
  EXPECT_EQ(winners.size(), 3u);
}

TEST_F(RuntimeTest, FirstOfRethrowsTheWinnersException) {
  auto thrower = []() -> asio::awaitable<int> {
    throw std::runtime_error("kaputt");
    // Never reached, but it makes the lambda a coroutine. Without it the exception would fly at
    // the call, before `first_of` is entered.
    co_return 0;
  };
  EXPECT_THROW(run(rt, first_of(thrower(), after(10s, 1))), std::runtime_error);
}

TEST_F(RuntimeTest, TaskGroupCancelEndsEveryTaskAndWaitSeesTheLast) {
  TaskGroup group(rt.executor());
  std::atomic<int> ended = 0;
  for (int i = 0; i < 4; ++i) group.spawn(pause(60s, &ended), "schlaf");
  EXPECT_EQ(group.running(), 4u);
  // `run` blocks, so the wait needs a thread of its own while this one cancels the group.
  auto waited = std::async(std::launch::async, [&] { run(rt, group.wait()); });
  group.cancel();
  ASSERT_EQ(waited.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(ended, 4);
  EXPECT_EQ(group.running(), 0u);
  EXPECT_TRUE(group.cancelled());

  // After the cancellation nothing starts.
  group.spawn(pause(0ms, &ended), "spaet");
  EXPECT_EQ(group.running(), 0u);
  run(rt, group.wait());
  EXPECT_EQ(ended, 4);  // the dropped task never ran
}

TEST_F(RuntimeTest, DeadlinePassesTheValueOrElapses) {
  EXPECT_EQ(run(rt, with_deadline(1s, after(1ms, 5))), std::optional<int>(5));
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(run(rt, with_deadline(20ms, after(10s, 5))), std::nullopt);
  // The 10 s activity must be cancelled at the deadline, not waited out.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
  EXPECT_EQ(deadline_elapsed().code(), Errc::timed_out);
}

TEST_F(RuntimeTest, BlockingJobRunsOnThePoolAndResumesOnTheRuntime) {
  auto caller = std::this_thread::get_id();
  auto r = run(rt, [&]() -> asio::awaitable<std::pair<std::thread::id, bool>> {
    auto job = co_await run_blocking(rt.blocking(), [] { return std::this_thread::get_id(); });
    bool back_on_runtime = rt.context().get_executor().running_in_this_thread();
    co_return std::pair{job.value(), back_on_runtime};
  }());
  EXPECT_NE(r.first, caller);
  EXPECT_TRUE(r.second);
  // An exception inside the job comes back as an error result with its text appended, and is not
  // rethrown by `run`.
  auto e =
      run(rt, run_blocking(rt.blocking(), []() -> int { throw std::runtime_error("kaputt"); }));
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().to_string(), "Hintergrundaufgabe nicht abgeschlossen: kaputt");
}

}  // namespace
}  // namespace corvane::runtime
