// Address lookup: where an endpoint id can be reached.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/endpoint_id.h"
#include "base/error.h"

namespace corvane::p2p {

class Lookup {
 public:
  virtual ~Lookup() = default;
  // A UDP address IP:PORT for `id`, or none when it is not known.
  virtual std::optional<std::string> resolve(const EndpointId& id) = 0;
};

// A fixed table, filled from CORVANE_PEERS ("ID@IP:PORT,...") or by tests.
class StaticLookup final : public Lookup {
 public:
  static Result<std::shared_ptr<StaticLookup>> from_env();
  static Result<std::shared_ptr<StaticLookup>> parse(std::string_view entries);

  void add(const EndpointId& id, std::string address);
  std::optional<std::string> resolve(const EndpointId& id) override;

 private:
  std::mutex mu_;  // guards: table_
  std::map<EndpointId, std::string> table_;
};

}  // namespace corvane::p2p
