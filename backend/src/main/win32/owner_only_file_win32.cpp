#include <aclapi.h>
#include <windows.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "main/owner_only_file.h"
#include "os/system_error.h"

namespace corvane {
namespace {

// A protected access list that admits the current user alone: nothing inherited from the folder,
// no group, no administrators.
class OwnerOnlyAcl {
 public:
  static Result<OwnerOnlyAcl> for_current_user() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token))
      return fail(os::system_error(os::last_error()).context("reading the process token"));
    std::unique_ptr<void, decltype(&::CloseHandle)> token_guard(token, &::CloseHandle);
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    OwnerOnlyAcl a;
    a.user_.resize(size);
    if (!::GetTokenInformation(token, TokenUser, a.user_.data(), size, &size))
      return fail(os::system_error(os::last_error()).context("reading the current user"));
    PSID sid = reinterpret_cast<TOKEN_USER*>(a.user_.data())->User.Sid;
    a.acl_.resize(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + ::GetLengthSid(sid));
    auto* acl = reinterpret_cast<ACL*>(a.acl_.data());
    if (!::InitializeAcl(acl, static_cast<DWORD>(a.acl_.size()), ACL_REVISION) ||
        !::AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, sid))
      return fail(os::system_error(os::last_error()).context("building the access list"));
    if (!::InitializeSecurityDescriptor(&a.descriptor_, SECURITY_DESCRIPTOR_REVISION) ||
        !::SetSecurityDescriptorDacl(&a.descriptor_, TRUE, acl, FALSE) ||
        !::SetSecurityDescriptorControl(&a.descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED))
      return fail(os::system_error(os::last_error()).context("building the security descriptor"));
    return a;
  }

  ACL* acl() { return reinterpret_cast<ACL*>(acl_.data()); }
  SECURITY_DESCRIPTOR* descriptor() { return &descriptor_; }

 private:
  std::vector<unsigned char> user_;
  std::vector<unsigned char> acl_;
  SECURITY_DESCRIPTOR descriptor_{};
};

constexpr SECURITY_INFORMATION kProtectedDacl =
    DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION;

}  // namespace

Result<void> write_owner_only(const std::filesystem::path& path, const std::string& bytes) {
  auto acl = OwnerOnlyAcl::for_current_user();
  if (!acl) return fail(acl.error().context("protecting " + path.string()));
  // The descriptor applies to a file this call creates; the access list is set again below for
  // a file that was there before. A link in its place is opened as itself, not followed.
  SECURITY_ATTRIBUTES sa{sizeof sa, acl->descriptor(), FALSE};
  HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE | WRITE_DAC, 0, &sa, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    return fail(os::system_error(os::last_error()).context("open " + path.string()));
  std::unique_ptr<void, decltype(&::CloseHandle)> guard(h, &::CloseHandle);
  const DWORD rc =
      ::SetSecurityInfo(h, SE_FILE_OBJECT, kProtectedDacl, nullptr, nullptr, acl->acl(), nullptr);
  if (rc != ERROR_SUCCESS) return fail(os::system_error(rc).context("protecting " + path.string()));
  std::size_t done = 0;
  while (done < bytes.size()) {
    DWORD wrote = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1 << 20));
    if (!::WriteFile(h, bytes.data() + done, chunk, &wrote, nullptr))
      return fail(os::system_error(os::last_error()).context("write " + path.string()));
    done += wrote;
  }
  return {};
}

void restrict_to_owner(const std::filesystem::path& path) {
  auto acl = OwnerOnlyAcl::for_current_user();
  if (!acl) return;
  std::wstring name = path.wstring();
  ::SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT, kProtectedDacl, nullptr, nullptr, acl->acl(),
                          nullptr);
}

}  // namespace corvane
