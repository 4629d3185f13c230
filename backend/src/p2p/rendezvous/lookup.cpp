/*
 * Keeps a table from endpoint ids to UDP addresses, filled from a comma-separated text or entry by
 * entry. parse() checks each entry and returns a table only if all of them are valid. Additions
 * and lookups take the same mutex, so they may come from different threads.
 */
#include "p2p/rendezvous/lookup.h"

#include "p2p/quic/udp_address.h"

namespace corvane::p2p {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool is_lower_hex(std::string_view s) {
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

// Empty entries are skipped, so an empty text gives an empty table. If an id occurs twice, the
// later address replaces the earlier one.
Result<std::shared_ptr<StaticLookup>> StaticLookup::parse(std::string_view entries) {
  auto table = std::make_shared<StaticLookup>();
  while (!entries.empty()) {
    auto comma = entries.find(',');
    std::string_view entry = trim(entries.substr(0, comma));
    entries = comma == std::string_view::npos ? std::string_view() : entries.substr(comma + 1);
    if (entry.empty()) continue;
    auto bad = [&](Error e) {
      return fail(std::move(e).context("invalid peer entry \"" + std::string(entry) + "\""));
    };
    auto at = entry.find('@');
    if (at == std::string_view::npos) return bad(Error("expected ENDPOINT_ID@IP:PORT"));
    std::string_view id_text = entry.substr(0, at);
    // Checked before EndpointId::parse() so that just one spelling of an id is accepted here;
    // upper-case digits are refused.
    if (id_text.size() != 64 || !is_lower_hex(id_text)) {
      return bad(Error("the endpoint id must be 64 lower-case hexadecimal characters"));
    }
    auto id = EndpointId::parse(id_text);
    if (!id) return bad(std::move(id.error()));
    auto addr = parse_udp_address(entry.substr(at + 1));
    if (!addr) return bad(std::move(addr.error()));
    table->add(*id, *addr);
  }
  return table;
}

void StaticLookup::add(const EndpointId& id, asio::ip::udp::endpoint address) {
  std::lock_guard lock(mu_);
  table_[id] = address;
}

// Must not hold mu_ when it calls the other overload, which locks it: the mutex is not recursive.
// A text that fails to parse leaves the table unchanged.
Result<void> StaticLookup::add(const EndpointId& id, std::string_view address) {
  auto at = parse_udp_address(address);
  if (!at) return fail(std::move(at.error()));
  add(id, *at);
  return {};
}

std::optional<asio::ip::udp::endpoint> StaticLookup::resolve(const EndpointId& id) {
  std::lock_guard lock(mu_);
  auto it = table_.find(id);
  if (it == table_.end()) return std::nullopt;
  // Returns a copy, so the caller needs no lock afterwards.
  return it->second;
}

}  // namespace corvane::p2p
