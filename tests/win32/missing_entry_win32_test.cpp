// A held image that lacks an entry point: the load fails and the module is unloaded again.
#include <gtest/gtest.h>

#include <windows.h>

#include "test_paths.h"
#include "tun/wintun_library.h"

namespace corvane {
namespace {

TEST(WintunLoading, TheFirstMissingEntryPointEndsTheLoad) {
  corvane::testing::TempDir dir;
  auto lib = install_and_load_wintun(dir.path());
  ASSERT_FALSE(lib);
  EXPECT_EQ(lib.error().message(), "GetProcAddress failed");
  ASSERT_EQ(lib.error().causes().size(), 1u);
  EXPECT_NE(lib.error().causes()[0].find("(os error 127)"), std::string::npos)
      << lib.error().to_string();
  const auto path = dir.path() / "wintun.dll";
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_EQ(GetModuleHandleW(path.c_str()), nullptr);
}

}  // namespace
}  // namespace corvane
