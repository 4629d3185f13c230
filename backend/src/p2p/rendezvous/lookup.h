// Address lookup: where an endpoint id can be reached.
#pragma once

#include <asio/ip/udp.hpp>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "base/endpoint_id.h"
#include "base/error.h"
#include "p2p/rendezvous/discovery_config.h"

namespace corvane::p2p {

class Lookup {
 public:
  virtual ~Lookup() = default;
  // The UDP address of `id`, or none when it is not known.
  virtual std::optional<asio::ip::udp::endpoint> resolve(const EndpointId& id) = 0;
  // The DHT lookup (with ICE) for ids that resolve() does not know; none: off.
  virtual std::optional<DiscoveryConfig> discovery() const { return std::nullopt; }
};

// A fixed table, filled from a text of entries or by tests.
class StaticLookup final : public Lookup {
 public:
  // "ENDPOINT_ID@IP:PORT,...", ids as 64 lower-case hexadecimal digits.
  static Result<std::shared_ptr<StaticLookup>> parse(std::string_view entries);

  void add(const EndpointId& id, asio::ip::udp::endpoint address);
  // An address written as IP:PORT ("[v6]:PORT").
  Result<void> add(const EndpointId& id, std::string_view address);
  std::optional<asio::ip::udp::endpoint> resolve(const EndpointId& id) override;
  std::optional<DiscoveryConfig> discovery() const override { return discovery_; }
  void set_discovery(std::optional<DiscoveryConfig> d) { discovery_ = std::move(d); }

 private:
  std::optional<DiscoveryConfig> discovery_;  // fixed before the table is shared
  std::mutex mu_;                             // guards: table_
  std::map<EndpointId, asio::ip::udp::endpoint> table_;
};

}  // namespace corvane::p2p
