#pragma once
// The tool as an automation server: the document class "Setbench.Document" on the bus, served one
// document per process (see platform/bus/single_use_class.h). A client's call starts the tool with
// /Automation through the bus's service file.
#include <string>

#include "platform/bus/single_use_class.h"

namespace talvern::setbench {

inline constexpr char kDocumentProgId[] = "Setbench.Document";
inline constexpr char kDocumentTypeName[] = "Talvern OPC Profile";
inline constexpr char kDocumentInterface[] = "Setbench.Document";
inline constexpr char kClassObjectPath[] = "/";
inline constexpr char kDocumentObjectPath[] = "/Document";

const platform::SingleUseClass& DocumentClass();
// The bus's service file that starts the tool for the document class.
std::string DocumentServiceFile();
// The class's entries in HKEY_CLASSES_ROOT and its service file; true when all were written.
bool RegisterDocumentClass(const std::string& exePath);
// Removes both; entries already missing count as removed.
bool UnregisterDocumentClass();

class CDocumentServer : public platform::CSingleUseClassServer {
 public:
  // createDocument makes the document (hidden frame and view, the configuration loaded);
  // releaseDocument lets it go, after which the process ends.
  CDocumentServer(std::function<void()> createDocument, std::function<void()> releaseDocument)
      : CSingleUseClassServer(DocumentClass(), std::move(createDocument), std::move(releaseDocument)) {}
  bool HasDocument() const { return HasObject(); }
};

}  // namespace talvern::setbench
