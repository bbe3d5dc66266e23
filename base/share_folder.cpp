/*
 * Locates the installed share folder relative to the running program.
 */
#include "base/share_folder.h"

#include <filesystem>
#include <system_error>

#include "platform/platform.h"

#ifndef ZDR_SHARE_FROM_BIN
#define ZDR_SHARE_FROM_BIN "../share/zdr_server"
#endif

std::string share_folder_of(const std::string& program_folder) {
  // Purely textual, without touching the disk: "/opt/x/bin" with the default path becomes
  // "/opt/x/share/zdr_server".
  return (std::filesystem::path(program_folder) / ZDR_SHARE_FROM_BIN).lexically_normal().string();
}

std::string installed_share_folder() {
  char folder[4096];
  if (!platform_program_folder(folder, sizeof folder)) return "";
  const std::string share = share_folder_of(folder);
  std::error_code ec;
  // With the error code, a failed check yields "" instead of throwing.
  return std::filesystem::is_directory(share, ec) ? share : "";
}
