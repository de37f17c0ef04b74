#include "config/ui/automation_document.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/com/guid.h"
#include "platform/registry/registry.h"

namespace talvern::setbench {

using namespace platform;

namespace {

constexpr CLSID kDocumentClsid{0x3F6B1D24, 0x71C8, 0x4A5E, {0x9D, 0x0B, 0x52, 0xE7, 0x14, 0xA9, 0x6C, 0x33}};
constexpr char kConnectionName[] = "setbench-automation";

QDBusConnection::BusType BusType() {
  // The same setting as the server's classes, so that all of the system's classes share one bus.
  const char* which = std::getenv("TALVERN_OPC_BUS");
  return which && std::strcmp(which, "system") == 0 ? QDBusConnection::SystemBus : QDBusConnection::SessionBus;
}

bool SetDefault(const std::string& path, const std::string& text) {
  ScopedKey key;
  if (RegCreateKeyEx(HKEY_CLASSES_ROOT, path, "", KEY_ALL_ACCESS, key.out(), nullptr) != ERROR_SUCCESS) return false;
  return RegSetString(key.get(), "", text, true) == ERROR_SUCCESS;
}

bool Delete(const std::string& path) {
  const LSTATUS status = RegDeleteTree(HKEY_CLASSES_ROOT, path);
  return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
}

// The bus reads Exec as a shell would: quote a path with blanks or quotes.
std::string QuoteExec(const std::string& path) {
  if (path.find_first_of(" \t\"'\\") == std::string::npos) return path;
  std::string quoted = "\"";
  for (char c : path) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

constexpr char kIntrospection[] = R"(<node>
  <interface name="Setbench.Document">
    <method name="CreateDocument"><arg name="document" type="o" direction="out"/></method>
    <method name="Release"/>
  </interface>
</node>
)";

}  // namespace

std::string DocumentServiceFile() {
  std::filesystem::path base;
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data)
    base = data;
  else if (const char* home = std::getenv("HOME"); home && *home)
    base = std::filesystem::path(home) / ".local/share";
  else
    return {};
  return (base / "dbus-1" / "services" / (std::string(kDocumentProgId) + ".service")).string();
}

bool RegisterDocumentClass(const std::string& exePath) {
  const std::string clsid = FormatGuid(kDocumentClsid);
  const std::string classKey = "CLSID\\" + clsid;
  bool ok = SetDefault(kDocumentProgId, kDocumentTypeName);
  ok &= SetDefault(std::string(kDocumentProgId) + "\\CLSID", clsid);
  ok &= SetDefault(classKey, kDocumentTypeName);
  ok &= SetDefault(classKey + "\\ProgID", kDocumentProgId);
  ok &= SetDefault(classKey + "\\LocalServer32", exePath + " /Automation");
  const std::string file = DocumentServiceFile();
  if (file.empty()) return false;
  std::error_code error;
  std::filesystem::create_directories(std::filesystem::path(file).parent_path(), error);
  std::ofstream out(file, std::ios::trunc);
  out << "[D-BUS Service]\nName=" << kDocumentProgId << "\nExec=" << QuoteExec(exePath) << " /Automation\n";
  out.close();
  return ok && static_cast<bool>(out);
}

bool UnregisterDocumentClass() {
  bool ok = Delete(kDocumentProgId);
  ok &= Delete("CLSID\\" + FormatGuid(kDocumentClsid));
  std::error_code error;
  if (const std::string file = DocumentServiceFile(); !file.empty()) std::filesystem::remove(file, error);
  return ok && !error;
}

CDocumentServer::CDocumentServer(std::function<void()> createDocument, std::function<void()> releaseDocument)
    : create_(std::move(createDocument)), release_(std::move(releaseDocument)), connection_(QString()) {}

CDocumentServer::~CDocumentServer() {
  if (connection_.isConnected()) {
    connection_.unregisterObject(kClassObjectPath);
    QDBusConnection::disconnectFromBus(kConnectionName);
  }
}

bool CDocumentServer::RegisterClassObject() {
  connection_ = QDBusConnection::connectToBus(BusType(), kConnectionName);
  if (!connection_.isConnected()) return false;
  if (!connection_.registerVirtualObject(kClassObjectPath, this, QDBusConnection::SubPath)) return false;
  const auto reply = connection_.interface()->registerService(
      kDocumentProgId, QDBusConnectionInterface::DontQueueService, QDBusConnectionInterface::DontAllowReplacement);
  return reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered;
}

QString CDocumentServer::introspect(const QString&) const { return QString::fromLatin1(kIntrospection); }

bool CDocumentServer::handleMessage(const QDBusMessage& message, const QDBusConnection& connection) {
  if (message.type() != QDBusMessage::MethodCallMessage || message.interface() != QLatin1String(kDocumentInterface))
    return false;
  if (message.member() == QLatin1String("CreateDocument")) {
    if (hasDocument_) {
      connection.send(message.createErrorReply("Setbench.Document.Error.InUse",
                                               "This process serves one document; create another through the bus name."));
      return true;
    }
    hasDocument_ = true;
    create_();
    connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(kDocumentObjectPath))));
    // One document per process: the next client's call starts a new one.
    connection_.interface()->unregisterService(kDocumentProgId);
    return true;
  }
  if (message.member() == QLatin1String("Release")) {
    connection.send(message.createReply());
    if (hasDocument_) {
      hasDocument_ = false;
      release_();
    }
    return true;
  }
  return false;
}

}  // namespace talvern::setbench
