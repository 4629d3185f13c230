/*
 * Exercises events together with wait_any, which returns the position of a ready handle in the
 * array it is given. Array order decides between several ready handles, and a wait that reports an
 * event also uses up its signal. A descriptor that is no event stays ready until its owner reads
 * it.
 */
#include "os/event.h"

#include <thread>

#include <gtest/gtest.h>

#include "os/wait.h"

namespace corvane::os {
namespace {

TEST(Event, WaitReportsTheLowestSignalledAndResetsIt) {
  auto a = Event::create();
  auto b = Event::create();
  ASSERT_TRUE(a && b);
  const WaitHandle both[] = {a->handle(), b->handle()};

  ASSERT_TRUE(b->set());
  ASSERT_TRUE(a->set());
  EXPECT_EQ(wait_any(both), 0u);
  // a was reset by that wait (auto-reset); b is still signalled.
  EXPECT_EQ(wait_any(both), 1u);

  // Setting twice before a wait is one signal.
  ASSERT_TRUE(a->set());
  ASSERT_TRUE(a->set());
  EXPECT_EQ(wait_any(both), 0u);
  ASSERT_TRUE(b->set());
  EXPECT_EQ(wait_any(both), 1u);
}

TEST(Event, WaitBlocksUntilAnotherThreadSets) {
  auto a = Event::create();
  auto b = Event::create();
  ASSERT_TRUE(a && b);
  const WaitHandle both[] = {a->handle(), b->handle()};
  // Either order passes: a signal set before the wait begins is kept for it.
  std::thread setter([&] { b->set(); });
  EXPECT_EQ(wait_any(both), 1u);
  setter.join();
}

TEST(Event, OtherDescriptorsAreReportedButNotConsumed) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_EQ(::write(fds[1], "x", 1), 1);
  const WaitHandle one[] = {fds[0]};
  EXPECT_EQ(wait_any(one), 0u);
  EXPECT_EQ(wait_any(one), 0u);
  char c;
  EXPECT_EQ(::read(fds[0], &c, 1), 1);
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(Event, ClosedHandleFailsTheWaitAndMovesLeaveNoHandle) {
  auto a = Event::create();
  ASSERT_TRUE(a);
  Event moved = std::move(*a);
  EXPECT_FALSE(a->set());
  // Copied before the close, so that the wait below gets a descriptor number that is no longer
  // open.
  const WaitHandle handle = moved.handle();
  EXPECT_TRUE(moved.close());
  EXPECT_FALSE(moved.set());
  const WaitHandle gone[] = {handle};
  EXPECT_FALSE(wait_any(gone));
}

}  // namespace
}  // namespace corvane::os
