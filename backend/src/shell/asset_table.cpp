/*
 * Finds embedded page files by request path and unpacks them on demand. The key that resolve
 * returns is the one to pass to load and content_type_for.
 */
#include "shell/asset_table.h"

#include <array>
#include <utility>

#include "shell/brotli_stream.h"

namespace corvane::shell {

std::optional<std::span<const std::uint8_t>> AssetTable::find(std::string_view key) const {
  // Linear scan; with duplicate keys the first entry wins. The returned span borrows the entry's
  // bytes.
  for (const auto& e : entries_)
    if (e.key == key) return e.brotli;
  return std::nullopt;
}

std::optional<std::string> AssetTable::resolve(std::string_view path) const {
  const std::string p(path);
  // For "/about" this tries "/about", "/about.html", "/about/index.html" and "/index.html", in
  // that order.
  for (std::string candidate : {p, p + ".html", p + "/index.html", std::string("/index.html")})
    if (find(candidate)) return candidate;
  return std::nullopt;
}

Result<std::string> AssetTable::load(std::string_view key) const {
  auto stream = find(key);
  if (!stream) return fail("no page file " + std::string(key));
  auto plain = brotli_decompress(*stream);
  if (!plain) return fail(std::move(plain.error()).context("page file " + std::string(key)));
  return plain;
}

std::string_view content_type_for(std::string_view key) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kTypes{{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".css", "text/css"},
      {".png", "image/png"},
      {".woff2", "font/woff2"},
      {".txt", "text/plain"},
      {".json", "application/json"},
  }};
  // Compares the end of the key, so "/a.json" does not match ".js".
  for (auto [ext, type] : kTypes)
    if (key.ends_with(ext)) return type;
  return "application/octet-stream";
}

}  // namespace corvane::shell
