/*
 * Checks how install_and_load_wintun puts the embedded library image into a data folder and loads
 * it from there. Each scenario prepares a temporary folder, runs the installation, and then
 * inspects the file on disk, the loaded entry points or the returned error. The expected bytes
 * come from wintun_image, so the tests hold for whatever image is built in.
 */
#include "tun/wintun_library.h"

#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <vector>

#include <gtest/gtest.h>

#include "netns_test.h"
#include "tun/wintun_image.h"

namespace corvane {
namespace {

using testing::TempFolder;

// A file that cannot be opened reads as an empty vector, so a missing library shows up as a
// mismatch with the image and not as an error of its own.
std::vector<std::uint8_t> read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Truncation matters for the shorter and empty cases: the file ends up with exactly these bytes.
void write_all(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Copies the image into a vector that tests can alter and compare with read_all.
std::vector<std::uint8_t> image() {
  auto i = wintun_image();
  return {i.begin(), i.end()};
}

// An old modification time, so that a rewrite within the same second still shows.
void age(const std::filesystem::path& path) {
  std::filesystem::last_write_time(path,
                                   std::filesystem::last_write_time(path) - std::chrono::hours(1));
}

TEST(WintunLibrary, EmptyFolderGetsTheImageAndEveryEntryPointResolves) {
  TempFolder dir;
  auto library = install_and_load_wintun(dir.path());
  ASSERT_TRUE(library) << library.error().to_string();
  EXPECT_EQ(wintun_file_name(), "libwintun.so");
  EXPECT_EQ(read_all(dir.path() / "libwintun.so"), image());
  const WintunLibrary& l = **library;
  const void* entry_points[] = {
      reinterpret_cast<const void*>(l.WintunCreateAdapter),
      reinterpret_cast<const void*>(l.WintunCloseAdapter),
      reinterpret_cast<const void*>(l.WintunOpenAdapter),
      reinterpret_cast<const void*>(l.WintunGetAdapterLUID),
      reinterpret_cast<const void*>(l.WintunGetRunningDriverVersion),
      reinterpret_cast<const void*>(l.WintunDeleteDriver),
      reinterpret_cast<const void*>(l.WintunSetLogger),
      reinterpret_cast<const void*>(l.WintunStartSession),
      reinterpret_cast<const void*>(l.WintunEndSession),
      reinterpret_cast<const void*>(l.WintunGetReadWaitEvent),
      reinterpret_cast<const void*>(l.WintunReceivePacket),
      reinterpret_cast<const void*>(l.WintunReleaseReceivePacket),
      reinterpret_cast<const void*>(l.WintunAllocateSendPacket),
      reinterpret_cast<const void*>(l.WintunSendPacket),
  };
  for (const void* p : entry_points) EXPECT_NE(p, nullptr);
  // Calls through one of the pointers, which shows more than a non-null address does: the resolved
  // function runs and answers.
  EXPECT_NE(l.WintunGetRunningDriverVersion(), 0u);
}

// Two observations are needed to prove that nothing was written. Rewriting in place keeps the
// inode but changes the modification time; replacing the file by a rename could keep the time but
// brings another inode.
TEST(WintunLibrary, IdenticalFileIsLeftUntouched) {
  TempFolder dir;
  const auto path = dir.path() / wintun_file_name();
  write_all(path, image());
  age(path);
  // Read back after ageing, so the comparison uses the time as the file system stored it.
  const auto before = std::filesystem::last_write_time(path);
  struct stat st_before {};
  ASSERT_EQ(::stat(path.c_str(), &st_before), 0);

  ASSERT_TRUE(install_and_load_wintun(dir.path()));

  struct stat st_after {};
  ASSERT_EQ(::stat(path.c_str(), &st_after), 0);
  EXPECT_EQ(std::filesystem::last_write_time(path), before);
  EXPECT_EQ(st_after.st_ino, st_before.st_ino);
}

// The cases separate the ways a comparison could fall short. The changed byte keeps the size, so
// comparing sizes is not enough; the longer file begins with the whole image, so comparing only
// the image's length is not enough either.
TEST(WintunLibrary, DifferentFileIsOverwritten) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> content;
  };
  auto one_byte_changed = image();
  // Flipping one bit by XOR always gives a different byte, whatever the image holds there.
  one_byte_changed[one_byte_changed.size() / 2] ^= 0x01;
  auto longer = image();
  longer.push_back(0);
  auto shorter = image();
  shorter.pop_back();
  const Case cases[] = {
      {"one byte changed", one_byte_changed},
      {"one byte longer", longer},
      {"one byte shorter", shorter},
      {"empty", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh folder for each case keeps the image installed by the previous one from hiding a
    // failure.
    TempFolder dir;
    const auto path = dir.path() / wintun_file_name();
    write_all(path, c.content);
    auto library = install_and_load_wintun(dir.path());
    ASSERT_TRUE(library) << library.error().to_string();
    EXPECT_EQ(read_all(path), image());
  }
}

// Covers two obstacles, a folder in the file's place and a data path that is a regular file. Both
// must give the same message. The final count of two entries stands for the blocking folder and
// "not-a-folder"; a leftover temporary file would make it three.
TEST(WintunLibrary, UnwritableDataFolderGivesThePlacementError) {
  TempFolder dir;
  // A folder where the file belongs cannot be replaced, not even by root.
  std::filesystem::create_directory(dir.path() / wintun_file_name());
  auto blocked = install_and_load_wintun(dir.path());
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().message(), "libwintun.so konnte nicht abgelegt werden");
  ASSERT_EQ(blocked.error().causes().size(), 1u);
  // The cause must carry the system's error code in text form; the number itself is left open.
  EXPECT_NE(blocked.error().causes()[0].find("(os error "), std::string::npos);

  // A data folder that is no folder at all.
  const auto file = dir.path() / "not-a-folder";
  write_all(file, {1, 2, 3});
  auto missing = install_and_load_wintun(file);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "libwintun.so konnte nicht abgelegt werden");
  // Nothing is left half-written beside the blocked path.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);
}

}  // namespace
}  // namespace corvane
