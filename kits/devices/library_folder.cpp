/*
 * Finds the folder of the shared object that holds this code, using dladdr with this function's
 * own address.
 */
#include "kits/devices/library_folder.h"

#include <dlfcn.h>

#include <filesystem>

namespace talvern::devices {

std::string LibraryFolder() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&LibraryFolder), &info) == 0 || !info.dli_fname) return {};
  std::error_code ec;
  const auto path = std::filesystem::canonical(info.dli_fname, ec);
  // When canonical fails, the unresolved path that dladdr reported still gives a folder.
  if (ec) return std::filesystem::path(info.dli_fname).parent_path().string();
  return path.parent_path().string();
}

}  // namespace talvern::devices
