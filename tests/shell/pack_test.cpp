/*
 * Tests the helpers of the packing step and then the packer program itself. The helpers are called
 * directly: script hashes, version parsing and icon sizes. The packer is run through the shell on
 * a small project in a temporary folder, and its exit code, output file and error text are
 * examined.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>

#include "shell/pack/packed_app.h"
#include "shell/pack/script_hash.h"

namespace corvane::shell::pack {
namespace {

namespace fs = std::filesystem;

TEST(ScriptHash, IsTheBase64Sha256OfTheTextWithLfLineEnds) {
  // SHA-256("abc"), the FIPS 180-2 example.
  EXPECT_EQ(csp_script_hash("abc"), "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
  // Both spellings hash alike because CRLF is turned into LF before hashing.
  EXPECT_EQ(csp_script_hash("a\r\nb\r\n"), csp_script_hash("a\nb\n"));
  EXPECT_NE(csp_script_hash("a\rb"), csp_script_hash("ab"));  // a lone CR stays
  // The first CR is followed by another CR and stays, the second stands before an LF and goes, and
  // the last has nothing after it and stays.
  EXPECT_EQ(crlf_to_lf("\r\r\n\n\r"), "\r\n\n\r");
}

TEST(Version, MajorMinorPatchOnly) {
  unsigned a, b, c;
  ASSERT_TRUE(parse_version("0.3.3", a, b, c));
  EXPECT_EQ(std::tuple(a, b, c), std::tuple(0u, 3u, 3u));
  ASSERT_TRUE(parse_version("10.20.30", a, b, c));
  // A leading zero as in "01.3.3" is refused, as are suffixes and a trailing dot.
  for (const char* bad : {"", "0.3", "0.3.3-beta", "0.3.3+1", "01.3.3", "0..3", "a.b.c", "0.3.3."})
    EXPECT_FALSE(parse_version(bad, a, b, c)) << bad;
}

TEST(PngSize, ReadsSquareIcons) {
  // These 24 bytes end with the IHDR width at offsets 16 to 19 and the height at 20 to 23, both
  // big-endian.
  std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13,
                                   'I',  'H', 'D', 'R', 0,    0,    0,    32,   0, 0, 0, 32};
  EXPECT_EQ(png_square_size(png), 32);
  // Changes the lowest byte of the height, giving 32 by 16.
  png[23] = 16;
  EXPECT_FALSE(png_square_size(png));
  EXPECT_FALSE(png_square_size({1, 2, 3}));
}

TEST(Packer, AMissingPageFileFailsTheBuildByName) {
  std::string templ = (fs::temp_directory_path() / "corvane-pack-XXXXXX").string();
  // mkdtemp writes the final name into templ, so dir may only be taken from it afterwards.
  ASSERT_NE(mkdtemp(templ.data()), nullptr);
  const fs::path dir = templ;
  fs::create_directories(dir / "backend");
  fs::create_directories(dir / "ui");
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // packer reads it. "../ui" starts from the folder of app.json and leads to dir/ui.
  std::ofstream(dir / "backend" / "app.json") << R"({"productName":"P","version":"1.2.3",
    "identifier":"com.example.p","package":{"name":"p","description":"d"},
    "build":{"frontendDist":"../ui"},"app":{"security":{"csp":"default-src 'self'"}}})";
  std::ofstream(dir / "ui" / "index.html") << "<p>";
  const std::string out = (dir / "out.cpp").string();
  const std::string err = (dir / "err.txt").string();
  const std::string run = std::string(CORVANE_PACK) + " --config " +
                          (dir / "backend" / "app.json").string() + " --out " + out + " ";

  EXPECT_EQ(WEXITSTATUS(std::system((run + "index.html 2>" + err).c_str())), 0);
  EXPECT_TRUE(fs::exists(out));

  // Only index.html exists, so the other two names must both appear in one message.
  EXPECT_EQ(WEXITSTATUS(std::system((run + "index.html app.js schrift/a.woff2 2>" + err).c_str())),
            1);
  std::ifstream e(err);
  std::string message((std::istreambuf_iterator<char>(e)), std::istreambuf_iterator<char>());
  EXPECT_NE(message.find("page files missing in"), std::string::npos) << message;
  EXPECT_NE(message.find("app.js, schrift/a.woff2"), std::string::npos) << message;
  fs::remove_all(dir);
}

}  // namespace
}  // namespace corvane::shell::pack
