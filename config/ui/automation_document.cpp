/*
 * Describes the document class once, as a static built on first use, and hands it to the platform
 * helpers that write or remove its registration and its bus service file.
 */
#include "config/ui/automation_document.h"

namespace talvern::setbench {

const platform::SingleUseClass& DocumentClass() {
  static const platform::SingleUseClass cls{
      kDocumentProgId,
      {0x3F6B1D24, 0x71C8, 0x4A5E, {0x9D, 0x0B, 0x52, 0xE7, 0x14, 0xA9, 0x6C, 0x33}},
      kDocumentTypeName,
      "/Automation",
      "CreateDocument",
      kDocumentObjectPath};
  return cls;
}

std::string DocumentServiceFile() { return platform::ClassServiceFile(kDocumentProgId); }

bool RegisterDocumentClass(const std::string& exePath) {
  return platform::RegisterSingleUseClass(DocumentClass(), exePath);
}

bool UnregisterDocumentClass() { return platform::UnregisterSingleUseClass(DocumentClass()); }

}  // namespace talvern::setbench
