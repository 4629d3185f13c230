// An unbounded first-in-first-out channel with any number of senders and one receiver.
//
//   auto [tx, rx] = make_channel<Msg>();
//   tx.send(msg);                        // never waits; false once the receiver is gone
//   std::optional<Msg> m = co_await rx.recv();  // none once every sender is gone and it is empty
//
// (g++ 12 mishandles co_await inside a loop or if condition: await into a named local first.)
//
// Senders are cheap copyable handles; the channel closes when the last copy goes.
//
// A channel may keep only its newest `keep_newest` values: a send into a full queue drops the
// oldest one. For queues whose every value supersedes the ones before (a whole peer list), this
// bounds the memory that a receiver which stopped reading can hold up.
#pragma once

#include <asio/awaitable.hpp>

#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "runtime/notify.h"

namespace corvane::runtime {

namespace detail {
template <class T>
struct ChannelState {
  explicit ChannelState(std::size_t keep) : keep_newest(keep) {}
  const std::size_t keep_newest;
  // guards: queue, senders, receiver_alive
  std::mutex mu;
  std::deque<T> queue;
  std::size_t senders = 1;
  bool receiver_alive = true;
  Notify ready;  // notify_one: the one receiver, or a permit for its next wait
};
}  // namespace detail

template <class T>
class Sender;
template <class T>
class Receiver;
template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel(
    std::size_t keep_newest = std::numeric_limits<std::size_t>::max());

template <class T>
class Sender {
 public:
  Sender(const Sender& o) : s_(o.s_) { add(); }
  Sender(Sender&& o) noexcept : s_(std::move(o.s_)) {}
  Sender& operator=(Sender o) noexcept {
    std::swap(s_, o.s_);
    return *this;
  }
  ~Sender() {
    if (!s_) return;
    bool last;
    {
      std::lock_guard lock(s_->mu);
      last = --s_->senders == 0;
    }
    if (last) s_->ready.notify_one();
  }

  // Queues `value`; false (and the value dropped) when the receiver is gone.
  bool send(T value) const {
    {
      std::lock_guard lock(s_->mu);
      if (!s_->receiver_alive) return false;
      if (s_->queue.size() >= s_->keep_newest) s_->queue.pop_front();
      s_->queue.push_back(std::move(value));
    }
    s_->ready.notify_one();
    return true;
  }

 private:
  friend std::pair<Sender<T>, Receiver<T>> make_channel<T>(std::size_t);
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> s) : s_(std::move(s)) {}
  void add() {
    std::lock_guard lock(s_->mu);
    ++s_->senders;
  }
  std::shared_ptr<detail::ChannelState<T>> s_;
};

template <class T>
class Receiver {
 public:
  Receiver(Receiver&& o) noexcept = default;
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() {
    if (!s_) return;
    std::deque<T> dropped;  // destroyed outside the lock
    std::lock_guard lock(s_->mu);
    s_->receiver_alive = false;
    dropped.swap(s_->queue);
  }

  // The next value; none once the channel is closed and drained. Cancellable.
  asio::awaitable<std::optional<T>> recv() {
    for (;;) {
      {
        std::lock_guard lock(s_->mu);
        if (!s_->queue.empty()) {
          T v = std::move(s_->queue.front());
          s_->queue.pop_front();
          co_return std::optional<T>(std::move(v));
        }
        if (s_->senders == 0) co_return std::nullopt;
      }
      co_await s_->ready.notified();
    }
  }

 private:
  friend std::pair<Sender<T>, Receiver<T>> make_channel<T>(std::size_t);
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> s) : s_(std::move(s)) {}
  std::shared_ptr<detail::ChannelState<T>> s_;
};

// The receiver wakes on the executor of the coroutine that awaits recv().
template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::size_t keep_newest) {
  auto s = std::make_shared<detail::ChannelState<T>>(keep_newest);
  return {Sender<T>(s), Receiver<T>(s)};
}

}  // namespace corvane::runtime
