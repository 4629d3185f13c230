#include "p2p/quic/path_health.h"

#include <algorithm>

namespace corvane::p2p {

void PathHealth::on_stats(Time now, const Stats& s) {
  srtt_ = s.smoothed_rtt;
  if (s.pto_count == 0) {
    stall_since_ = kNever;
    if (fell_back() && retry_at_ == kNever) retry_at_ = now + ns(retry_after_);
    return;
  }
  // The first probe timeout fires one timeout after the last packet that went
  // unanswered.
  if (stall_since_ == kNever) stall_since_ = now - std::min(now, ns(s.pto));
  if (s.pto_count >= config_.probe_timeouts && !fell_back()) fall_back(now);
}

void PathHealth::on_datagram_acked(bool large, Time) {
  if (!large) return;
  lost_large_ = 0;
  if (trying_larger_) {
    trying_larger_ = false;
    retry_after_ = config_.first_retry;
  }
}

void PathHealth::on_datagram_lost(bool large, Time now) {
  if (!large || fell_back()) return;
  if (++lost_large_ >= config_.lost_large_run) fall_back(now);
}

void PathHealth::on_time(Time now) {
  if (retry_at_ == kNever || now < retry_at_) return;
  retry_at_ = kNever;
  limit_ = config_.max_packet;
  lost_large_ = 0;
  trying_larger_ = true;
}

void PathHealth::fall_back(Time) {
  // A larger size that failed again waits twice as long before the next try.
  retry_after_ =
      trying_larger_ ? std::min(retry_after_ * 2, config_.max_retry) : config_.first_retry;
  trying_larger_ = false;
  limit_ = config_.base_packet;
  lost_large_ = 0;
  retry_at_ = kNever;  // scheduled once the path carries again
}

std::chrono::nanoseconds PathHealth::shown_rtt(Time now) const {
  if (stall_since_ == kNever || now <= stall_since_) return srtt_;
  return std::max(srtt_, std::chrono::nanoseconds(now - stall_since_));
}

PathHealth::Time PathHealth::next_deadline() const {
  return std::min(last_receive_ + ns(config_.dead_after), retry_at_);
}

}  // namespace corvane::p2p
