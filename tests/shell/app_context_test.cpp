// The program's own context, packed from backend/app.json and ui/ by the build.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "shell/app_context.h"
#include "shell/pack/script_hash.h"

namespace corvane::shell {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes exact for the comparison with packed files. A file that cannot be
// opened gives an empty string.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(AppContext, CarriesTheConfigurationAndTheNinePageFiles) {
  auto c = build_app_context_on_own_thread();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->product_name, "Corvane");
  EXPECT_EQ(c->version, "0.3.3");
  EXPECT_EQ(c->identifier, "com.mossgatestudios.corvane");
  EXPECT_EQ(c->csp, "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:");
  EXPECT_EQ(c->csp.size(), 74u);
  // The version is carried twice, as text and as three numbers, and both have to be changed
  // together.
  EXPECT_EQ(std::tuple(c->package.major, c->package.minor, c->package.patch),
            std::tuple(0u, 3u, 3u));
  EXPECT_EQ(c->package.authors, std::vector<std::string>{"mossgatestudios"});
  EXPECT_EQ(c->package.description, "Corvane – virtuelles LAN über das Internet");
  EXPECT_EQ(c->package.package_name, "corvane");
  EXPECT_TRUE(c->index_inline_script_hashes.empty());
  EXPECT_EQ(c->command_window, "main");

  // The files are read from the source tree when the test runs, while the packed copies date from
  // the build. A page edited without a rebuild therefore shows up as a mismatch.
  const fs::path ui = fs::path(CORVANE_SOURCE_DIR) / "ui";
  std::vector<std::string> keys;
  for (const auto& e : c->assets.entries()) {
    keys.push_back(e.key);
    SCOPED_TRACE(e.key);
    auto plain = c->assets.load(e.key);
    ASSERT_TRUE(plain);
    // The leading slash has to go: joining the directory with an absolute path such as "/app.js"
    // would discard the directory.
    const std::string file = read(ui / e.key.substr(1));
    // Comparing inside EXPECT_TRUE makes a failure print the two sizes instead of whole fonts and
    // images.
    EXPECT_TRUE(*plain == file) << "packed " << plain->size() << " bytes, file " << file.size();
  }
  // The order counts as well as the names, so a new page file needs its place in this list.
  EXPECT_EQ(keys, (std::vector<std::string>{"/index.html", "/app.js", "/style.css", "/logo.png",
                                            "/schrift/inter-latin-opsz-normal.woff2",
                                            "/schrift/inter-latin-ext-opsz-normal.woff2",
                                            "/schrift/jost-latin-600-normal.woff2",
                                            "/schrift/OFL-inter.txt", "/schrift/OFL-jost.txt"}));
  EXPECT_EQ(c->script_hashes, std::vector<std::string>{pack::csp_script_hash(read(ui / "app.js"))});

  ASSERT_EQ(c->icons.size(), 2u);
  EXPECT_EQ(c->icons[0].size, 32);
  EXPECT_EQ(c->icons[1].size, 128);
}

}  // namespace
}  // namespace corvane::shell
