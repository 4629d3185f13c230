/*
 * Undoes the program's system changes, running the steps that need no adapter library first, so
 * that a failed load cannot prevent them.
 */
#include "tun/purge.h"

#include <system_error>

#include "os/run_hidden.h"
#include "tun/adapter.h"
#include "tun/firewall.h"
#include "tun/system_commands.h"
#include "tun/utf16.h"
#include "tun/wintun_library.h"
#include "tun/wintun_logger.h"

namespace corvane {

Result<void> purge_system_changes(const std::filesystem::path& data_dir) {
  remove_firewall_rule();
  for (const ToolCommand& command : network_list_purge_commands()) {
    (void)os::run_hidden(command.program, command.args);
  }

  auto library = install_and_load_wintun(data_dir);
  if (!library) return fail(std::move(library.error()));
  register_wintun_logger_once(**library);

  const std::u16string name = utf16::from_utf8(kAdapterName);
  if (WintunAdapterHandle leftover = (*library)->WintunOpenAdapter(name.c_str())) {
    (*library)->WintunCloseAdapter(leftover);
  }
  (void)(*library)->WintunDeleteDriver();
  // Drops this function's hold on the module before the file is removed, because Windows does not
  // delete a DLL that is still loaded.
  library->reset();

  // A file that is missing or still in use does not fail the purge.
  std::error_code ignored;
  std::filesystem::remove(data_dir / wintun_file_name(), ignored);
  return {};
}

}  // namespace corvane
