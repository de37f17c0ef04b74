#pragma once
// The tool as an automation server: the document class "Setbench.Document" on the bus. A client's
// call starts the tool with /Automation (through the bus's service file); the process serves the
// class until a document is created and then lets the name go, so that the next client's document
// starts a process of its own. A document keeps the process alive until it is released.
#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <functional>
#include <string>

namespace talvern::setbench {

inline constexpr char kDocumentProgId[] = "Setbench.Document";
inline constexpr char kDocumentTypeName[] = "Talvern OPC Profile";
inline constexpr char kDocumentInterface[] = "Setbench.Document";
inline constexpr char kClassObjectPath[] = "/";
inline constexpr char kDocumentObjectPath[] = "/Document";

// The bus's service file that starts the tool for the document class.
std::string DocumentServiceFile();
// The class's entries in HKEY_CLASSES_ROOT and its service file; true when all were written.
bool RegisterDocumentClass(const std::string& exePath);
// Removes both; entries already missing count as removed.
bool UnregisterDocumentClass();

class CDocumentServer : public QDBusVirtualObject {
 public:
  // createDocument makes the document (hidden frame and view, the configuration loaded);
  // releaseDocument lets it go, after which the process ends.
  CDocumentServer(std::function<void()> createDocument, std::function<void()> releaseDocument);
  ~CDocumentServer() override;

  // Takes the class's name on the bus; false when it is taken or there is no bus.
  bool RegisterClassObject();
  bool HasDocument() const { return hasDocument_; }

  QString introspect(const QString& path) const override;
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

 private:
  std::function<void()> create_;
  std::function<void()> release_;
  QDBusConnection connection_;
  bool hasDocument_ = false;
};

}  // namespace talvern::setbench
