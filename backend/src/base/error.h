// Error values: a message and an optional chain of causes, shown as
// "message: cause: cause". Every fallible operation returns Result<T>.
#pragma once

#include <expected>
#include <string>
#include <utility>
#include <vector>

namespace corvane {

// A few failures that callers must tell apart; everything else is `other`.
enum class Errc : unsigned char {
  other,
  end_of_stream,    // the peer finished its send half before we had all we asked for
  connection_lost,  // the connection closed or vanished
  timed_out,
  refused,
};

class Error {
 public:
  Error() = default;
  explicit Error(std::string message, Errc code = Errc::other)
      : message_(std::move(message)), code_(code) {}

  // Wraps this error under a new, outer message: Error("b").context("a") shows "a: b".
  [[nodiscard]] Error context(std::string outer) && {
    Error e(std::move(outer), code_);
    e.causes_.reserve(causes_.size() + 1);
    e.causes_.push_back(std::move(message_));
    for (auto& c : causes_) e.causes_.push_back(std::move(c));
    return e;
  }
  [[nodiscard]] Error context(std::string outer) const& {
    return Error(*this).context(std::move(outer));
  }

  const std::string& message() const { return message_; }
  const std::vector<std::string>& causes() const { return causes_; }
  Errc code() const { return code_; }

  // The message followed by each cause after ": ".
  std::string to_string() const {
    std::string s = message_;
    for (const auto& c : causes_) {
      s += ": ";
      s += c;
    }
    return s;
  }

 private:
  std::string message_;
  std::vector<std::string> causes_;
  Errc code_ = Errc::other;
};

template <typename T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message, Errc code = Errc::other) {
  return std::unexpected<Error>(Error(std::move(message), code));
}
inline std::unexpected<Error> fail(Error e) {
  return std::unexpected<Error>(std::move(e));
}

}  // namespace corvane
