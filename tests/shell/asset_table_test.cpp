/*
 * Checks how request paths are matched to packed page files, how those files are decompressed, and
 * which content type a key gets. The fixture compresses plain text with Brotli and builds tables
 * from the results. Table entries are views of compressed bytes, so the fixture or the test itself
 * has to keep the streams alive as long as the table is used.
 */
#include "shell/asset_table.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <deque>

namespace corvane::shell {
namespace {

class AssetTableTest : public ::testing::Test {
 protected:
  // Returns a view into streams_, valid as long as the fixture exists.
  std::span<const std::uint8_t> compress(const std::string& plain) {
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(plain.size()) + 16);
    // Passed in as the capacity of the buffer and set by the encoder to the number of bytes
    // written.
    std::size_t size = out.size();
    EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, plain.size(),
                                      reinterpret_cast<const std::uint8_t*>(plain.data()), &size,
                                      out.data()));
    out.resize(size);
    return streams_.emplace_back(std::move(out));
  }

  AssetTable table(std::vector<std::pair<std::string, std::string>> files) {
    std::vector<AssetTable::Entry> entries;
    for (auto& [key, plain] : files) entries.push_back({key, compress(plain)});
    return AssetTable(std::move(entries));
  }

  // A deque does not move its elements when it grows at the end, so views handed out earlier stay
  // valid.
  std::deque<std::vector<std::uint8_t>> streams_;
};

TEST_F(AssetTableTest, ResolvesExactKeysThenTheFallbacksThenThePage) {
  AssetTable t = table({{"/index.html", "page"},
                        {"/app.js", "script"},
                        {"/about.html", "about"},
                        {"/docs/index.html", "docs"}});
  struct Case {
    const char* path;
    const char* key;
  } cases[] = {
      {"/index.html", "/index.html"}, {"/app.js", "/app.js"}, {"/about", "/about.html"},
      {"/docs", "/docs/index.html"},  {"/", "/index.html"},   {"/missing.png", "/index.html"},
      {"/APP.JS", "/index.html"},  // keys are exact
      {"app.js", "/index.html"},
  };
  // For example, "/about" gains ".html", "/docs" gains "/index.html", and a path that matches
  // nothing ends at the main page.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(t.resolve(c.path), c.key);
  }
  // Without "/index.html" in the table there is no last fallback, so the result is empty.
  EXPECT_FALSE(table({{"/app.js", "x"}}).resolve("/nothing"));
}

TEST_F(AssetTableTest, LoadsEachFileDecompressedAndRefusesBrokenStreams) {
  std::string big;
  // Steps through the alphabet by 7: a, h, o, v, c and so on. As 7 and 26 share no factor, all 26
  // letters appear before the pattern repeats.
  for (int i = 0; i < 100000; ++i) big += static_cast<char>('a' + i * 7 % 26);
  AssetTable t = table({{"/index.html", "<!doctype html>"}, {"/big.txt", big}, {"/empty.txt", ""}});
  EXPECT_EQ(t.load("/index.html"), "<!doctype html>");
  EXPECT_EQ(t.load("/big.txt"), big);
  EXPECT_EQ(t.load("/empty.txt"), "");
  // Unlike resolve, load does not fall back to the main page for an unknown key.
  EXPECT_FALSE(t.load("/nope"));

  auto whole = compress("some text that is long enough to need more than one byte");
  std::vector<std::uint8_t> truncated(whole.begin(), whole.end() - 3);
  std::vector<std::uint8_t> trailing(whole.begin(), whole.end());
  // The stream itself is complete here, so it can only be refused by noticing that input is left
  // over after its end.
  trailing.push_back(0);
  std::vector<std::uint8_t> garbage = {0xff, 0xff, 0xff, 0xff};
  AssetTable broken({{"/t", truncated}, {"/x", trailing}, {"/g", garbage}});
  for (const char* key : {"/t", "/x", "/g"}) {
    SCOPED_TRACE(key);
    auto r = broken.load(key);
    ASSERT_FALSE(r);
    // The message names the key, which tells a maintainer which packed file is broken.
    EXPECT_TRUE(r.error().to_string().starts_with(std::string("page file ") + key));
  }
}

TEST(ContentType, ByExtension) {
  struct Case {
    const char* key;
    const char* type;
  } cases[] = {
      {"/index.html", "text/html"},
      {"/app.js", "text/javascript"},
      {"/style.css", "text/css"},
      {"/logo.png", "image/png"},
      {"/schrift/jost-latin-600-normal.woff2", "font/woff2"},
      {"/schrift/OFL-jost.txt", "text/plain"},
      {"/odd.bin", "application/octet-stream"},
  };
  // The last row has an unknown extension and gets the general binary type.
  for (const auto& c : cases) EXPECT_EQ(content_type_for(c.key), c.type) << c.key;
}

}  // namespace
}  // namespace corvane::shell
