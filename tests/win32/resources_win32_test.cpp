// The product's resources: manifest, version block and icon group, read from corvane.exe as data
// (never run: it asks for elevation). The test program itself carries no such manifest.
#include <gtest/gtest.h>

#include <windows.h>

#include <fstream>
#include <string>
#include <vector>

#include "test_paths.h"

namespace {

using corvane::testing::exe_dir;

struct Module {
  HMODULE h;
  ~Module() {
    if (h) FreeLibrary(h);
  }
};

std::string resource(HMODULE m, LPCWSTR name, LPCWSTR type) {
  HRSRC r = FindResourceW(m, name, type);
  if (!r) return {};
  const void* data = LockResource(LoadResource(m, r));
  return std::string(static_cast<const char*>(data), SizeofResource(m, r));
}

std::wstring version_string(const std::vector<char>& block, const wchar_t* key) {
  wchar_t* value = nullptr;
  UINT len = 0;
  std::wstring path = std::wstring(L"\\StringFileInfo\\040904B0\\") + key;
  if (!VerQueryValueW(block.data(), path.c_str(), reinterpret_cast<void**>(&value), &len))
    return {};
  return std::wstring(value, len ? len - 1 : 0);
}

TEST(ProductResources, ManifestAsksForAdministratorRightsAndPerMonitorDpi) {
  const auto exe = exe_dir() / "corvane.exe";
  Module m{LoadLibraryExW(exe.c_str(), nullptr,
                          LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE)};
  ASSERT_NE(m.h, nullptr);
  const std::string manifest = resource(m.h, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  ASSERT_FALSE(manifest.empty());
  for (const char* part : {
           R"(<requestedExecutionLevel level="requireAdministrator" uiAccess="false"/>)",
           ">PerMonitorV2</dpiAwareness>",
           ">true/pm</dpiAware>",
           R"(name="Microsoft.Windows.Common-Controls" version="6.0.0.0")",
       }) {
    EXPECT_NE(manifest.find(part), std::string::npos) << part;
  }
}

TEST(ProductResources, VersionBlock) {
  const auto exe = exe_dir() / "corvane.exe";
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(exe.c_str(), &ignored);
  ASSERT_GT(size, 0u);
  std::vector<char> block(size);
  ASSERT_TRUE(GetFileVersionInfoW(exe.c_str(), 0, size, block.data()));
  EXPECT_EQ(version_string(block, L"CompanyName"), L"mossgatestudios");
  EXPECT_EQ(version_string(block, L"FileDescription"), L"Corvane");
  EXPECT_EQ(version_string(block, L"ProductName"), L"Corvane");
  EXPECT_EQ(version_string(block, L"FileVersion"), L"0.3.3");
  EXPECT_EQ(version_string(block, L"ProductVersion"), L"0.3.3");
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT len = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &len));
  EXPECT_EQ(fixed->dwFileVersionMS, DWORD(0 << 16 | 3));
  EXPECT_EQ(fixed->dwFileVersionLS, DWORD(3 << 16 | 0));
}

#pragma pack(push, 2)
struct GroupHeader {
  WORD reserved, type, count;
};
struct GroupEntry {
  BYTE width, height, colours, reserved;
  WORD planes, bit_count;
  DWORD bytes;
  WORD id;
};
struct FileEntry {
  BYTE width, height, colours, reserved;
  WORD planes, bit_count;
  DWORD bytes, offset;
};
#pragma pack(pop)

TEST(ProductResources, IconGroupHoldsTheIconFileImages) {
  std::ifstream in(exe_dir() / "icon.ico", std::ios::binary);
  const std::string ico((std::istreambuf_iterator<char>(in)), {});
  ASSERT_GE(ico.size(), sizeof(GroupHeader));
  const auto* file_header = reinterpret_cast<const GroupHeader*>(ico.data());

  const auto exe = exe_dir() / "corvane.exe";
  Module m{LoadLibraryExW(exe.c_str(), nullptr,
                          LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE)};
  ASSERT_NE(m.h, nullptr);
  const std::string group = resource(m.h, MAKEINTRESOURCEW(32512), MAKEINTRESOURCEW(14));
  ASSERT_GE(group.size(), sizeof(GroupHeader));
  const auto* header = reinterpret_cast<const GroupHeader*>(group.data());
  ASSERT_EQ(header->count, file_header->count);
  const auto* entries = reinterpret_cast<const GroupEntry*>(group.data() + sizeof(GroupHeader));
  const auto* file_entries = reinterpret_cast<const FileEntry*>(ico.data() + sizeof(GroupHeader));
  std::vector<int> sizes;
  for (WORD i = 0; i < header->count; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(entries[i].width, file_entries[i].width);
    EXPECT_EQ(entries[i].bit_count, 32);
    sizes.push_back(entries[i].width ? entries[i].width : 256);
    const std::string image = resource(m.h, MAKEINTRESOURCEW(entries[i].id), MAKEINTRESOURCEW(3));
    EXPECT_EQ(image, ico.substr(file_entries[i].offset, file_entries[i].bytes));
    EXPECT_EQ(image.substr(0, 8), "\x89PNG\r\n\x1a\n");
    if (sizes.back() == 256) {
      std::ifstream logo_in(exe_dir() / "logo.png", std::ios::binary);
      const std::string logo((std::istreambuf_iterator<char>(logo_in)), {});
      EXPECT_EQ(image, logo) << "the 256-pixel image is the page's logo";
    }
  }
  EXPECT_EQ(sizes, (std::vector<int>{16, 20, 24, 28, 32, 40, 48, 56, 64, 72, 80, 96, 128, 256}));
}

TEST(TestProgram, CarriesNoElevationManifest) {
  const std::string own =
      resource(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  EXPECT_EQ(own.find("requireAdministrator"), std::string::npos);
}

}  // namespace
