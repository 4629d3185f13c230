/*
 * Checks the error texts and round trips of the thin wrappers over the dynamic loader, the network
 * interface table and errno. Failures are provoked with names and files that cannot resolve.
 * Successes use libc and the loopback interface, which a Linux system has.
 */
#include "os/library.h"

#include <fstream>

#include <gtest/gtest.h>

#include "os/interface.h"
#include "os/system_error.h"

namespace corvane::os {
namespace {

TEST(Library, LoadAndLookupErrorsNameTheFailingCall) {
  EXPECT_EQ(library_file_name("wintun"), "libwintun.so");

  auto missing = Library::load("/nonexistent/libcorvane-none.so");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "dlopen failed");
  ASSERT_EQ(missing.error().causes().size(), 1u);

  // The process id keeps test runs in parallel from sharing the file.
  const auto not_a_library =
      std::filesystem::temp_directory_path() / ("corvane-os-" + std::to_string(::getpid()) + ".so");
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before it is loaded.
  std::ofstream(not_a_library) << "not an ELF file";
  auto garbage = Library::load(not_a_library);
  std::filesystem::remove(not_a_library);
  ASSERT_FALSE(garbage);
  EXPECT_EQ(garbage.error().message(), "dlopen failed");

  auto libc = Library::load("libc.so.6");
  ASSERT_TRUE(libc) << libc.error().to_string();
  EXPECT_TRUE(libc->symbol("getpid"));
  auto absent = libc->symbol("corvane_no_such_symbol");
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().message(), "dlsym failed");
}

TEST(Interface, AliasToIndexAndBack) {
  auto luid = interface_luid_from_alias("lo");
  ASSERT_TRUE(luid) << luid.error().to_string();
  auto index = interface_index_from_luid(*luid);
  ASSERT_TRUE(index);
  auto alias = interface_alias_from_index(*index);
  ASSERT_TRUE(alias);
  EXPECT_EQ(*alias, "lo");

  auto none = interface_luid_from_alias("corvane-none");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().to_string(), "No such device (os error 19)");
}

TEST(SystemError, TextAndRightsCodes) {
  EXPECT_EQ(system_error(13).to_string(), "Permission denied (os error 13)");
  // On Linux 1 is EPERM and 13 is EACCES; both count as missing rights, while 2 (ENOENT) does not.
  EXPECT_TRUE(is_access_denied(1));
  EXPECT_TRUE(is_access_denied(13));
  EXPECT_FALSE(is_access_denied(2));
}

}  // namespace
}  // namespace corvane::os
