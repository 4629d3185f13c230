// The page files the executable carries: URL path ("/app.js") → the whole file as one Brotli
// stream. Lookups are exact; the fallbacks of the shell's serving rule live in `resolve`.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace corvane::shell {

class AssetTable {
 public:
  struct Entry {
    std::string key;
    std::span<const std::uint8_t> brotli;
  };

  AssetTable() = default;
  explicit AssetTable(std::vector<Entry> entries) : entries_(std::move(entries)) {}

  // The stream stored under exactly this key.
  std::optional<std::span<const std::uint8_t>> find(std::string_view key) const;

  // The key that serves a request path: the path itself, then the path with ".html" appended,
  // then the path followed by "/index.html", and last the page "/index.html"; nothing only when
  // even the page is missing.
  std::optional<std::string> resolve(std::string_view path) const;

  // The decompressed file under `key`, decoded anew on every call.
  Result<std::string> load(std::string_view key) const;

  const std::vector<Entry>& entries() const { return entries_; }

 private:
  std::vector<Entry> entries_;
};

// Content type by the key's extension (HTML, JavaScript, CSS, PNG, WOFF2, plain text).
std::string_view content_type_for(std::string_view key);

}  // namespace corvane::shell
