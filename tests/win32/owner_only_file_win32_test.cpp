// Files that may hold the secret key: a protected access list for the current user alone.
#include <aclapi.h>
#include <windows.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "main/owner_only_file.h"
#include "main/settings_file.h"
#include "test_paths.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

std::vector<unsigned char> current_user_sid() {
  HANDLE token = nullptr;
  EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> user(size);
  EXPECT_TRUE(GetTokenInformation(token, TokenUser, user.data(), size, &size));
  CloseHandle(token);
  PSID sid = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
  const auto* bytes = static_cast<const unsigned char*>(sid);
  return {bytes, bytes + GetLengthSid(sid)};
}

// The access list as the system reports it: protected, and each entry's kind, rights and SID.
struct Access {
  bool is_protected = false;
  struct Entry {
    BYTE type;
    ACCESS_MASK mask;
    std::vector<unsigned char> sid;
  };
  std::vector<Entry> entries;
};

Access read_access(const fs::path& path) {
  Access out;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  std::wstring name = path.wstring();
  const DWORD rc = GetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                         nullptr, nullptr, &dacl, nullptr, &sd);
  EXPECT_EQ(rc, static_cast<DWORD>(ERROR_SUCCESS));
  if (rc != ERROR_SUCCESS) return out;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  GetSecurityDescriptorControl(sd, &control, &revision);
  out.is_protected = (control & SE_DACL_PROTECTED) != 0;
  for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    GetAce(dacl, i, &ace);
    auto* header = static_cast<ACE_HEADER*>(ace);
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    const auto* sid = reinterpret_cast<const unsigned char*>(&allowed->SidStart);
    out.entries.push_back(
        {header->AceType, allowed->Mask, {sid, sid + GetLengthSid((PSID)&allowed->SidStart)}});
  }
  LocalFree(sd);
  return out;
}

void expect_owner_only(const fs::path& path) {
  const Access a = read_access(path);
  EXPECT_TRUE(a.is_protected) << path;
  ASSERT_EQ(a.entries.size(), 1u) << path;
  EXPECT_EQ(a.entries[0].type, ACCESS_ALLOWED_ACE_TYPE);
  EXPECT_EQ(a.entries[0].mask, static_cast<ACCESS_MASK>(FILE_ALL_ACCESS));
  EXPECT_EQ(a.entries[0].sid, current_user_sid());
}

// Whether this file system keeps an access list as it was set: Wine may keep only what the
// file's mode can say, and then reports a list made from that mode.
bool keeps_access_lists(const fs::path& dir) {
  const fs::path probe = dir / "probe";
  std::ofstream(probe) << "probe";
  restrict_to_owner(probe);
  const bool kept = read_access(probe).is_protected;
  fs::remove(probe);
  return kept;
}

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(OwnerOnlyFileWin32, NewAndOlderFilesAreTheOwnersAlone) {
  testing::TempDir dir;
  if (!keeps_access_lists(dir.path())) GTEST_SKIP() << "this file system keeps no access lists";
  // A fresh file, and one that was there before with the folder's inherited access.
  std::ofstream(dir.path() / "old.json") << "older and longer content";
  for (const char* name : {"new.json", "old.json"}) {
    const fs::path file = dir.path() / name;
    auto r = write_owner_only(file, "{\"k\":1}");
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(read(file), "{\"k\":1}");
    expect_owner_only(file);
  }
}

TEST(OwnerOnlyFileWin32, SettingsAndTheSetAsideFileAreProtected) {
  testing::TempDir dir;
  if (!keeps_access_lists(dir.path())) GTEST_SKIP() << "this file system keeps no access lists";
  save_config(dir.path(), Config{"Anna", std::string(64, 'e'), {}});
  expect_owner_only(dir.path() / "corvane.json");

  std::ofstream(dir.path() / "corvane.json", std::ios::trunc) << "{not json";
  EXPECT_EQ(load_config(dir.path()), Config{});
  int aside = 0;
  for (const auto& e : fs::directory_iterator(dir.path())) {
    if (e.path().filename().string().starts_with("corvane.json.ungueltig-")) {
      ++aside;
      expect_owner_only(e.path());
    }
  }
  EXPECT_EQ(aside, 1);
}

}  // namespace
}  // namespace corvane
