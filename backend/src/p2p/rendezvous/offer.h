// Connection offers and answers exchanged through the address lookup.
//
// A message is signed by its sender's Ed25519 key and then sealed to the
// receiver's key (converted to X25519), so only the receiver can read it and
// only the sender can have written it. It names both ids, so it cannot be
// replayed to another endpoint; nonce and time stamp let the receiver drop
// stale or repeated ones. It never decides who the peer is: the QUIC handshake
// does.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/endpoint_id.h"
#include "base/error.h"

namespace corvane::p2p {

// An ICE restart renews the credentials of a running session (named by the
// nonce of the offer that began it) while its current pair keeps carrying packets.
enum class OfferKind : std::uint8_t { offer = 1, answer = 2, restart = 3, restart_answer = 4 };

struct Offer {
  OfferKind kind = OfferKind::offer;
  EndpointId from, to;
  std::array<std::uint8_t, 16> nonce{};    // fresh per offer or restart; an answer repeats it
  std::array<std::uint8_t, 16> session{};  // the nonce of the offer that began the session
  std::int64_t unix_ms = 0;
  std::string ice;  // ICE credentials and candidates as SDP
};

inline constexpr std::size_t kMaxOfferIce = 8000;
// The latest time stamp an offer may carry (the end of the year 9999, in Unix milliseconds).
// Opening refuses any other, so the age of an opened offer, now minus its stamp, cannot overflow.
inline constexpr std::int64_t kMaxOfferUnixMs = 253402300799999;

std::vector<std::uint8_t> seal_offer(const Offer& o, const SecretKey& sender);
// Opens a message sealed to `receiver`; fails unless it is well formed (a time stamp from 0 to
// kMaxOfferUnixMs), meant for `receiver` and signed by the key it names as its sender.
Result<Offer> open_offer(std::span<const std::uint8_t> sealed, const SecretKey& receiver);

}  // namespace corvane::p2p
