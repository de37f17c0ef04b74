#pragma once
// The operations of the OPC client kit TaOPCClient that the data logger calls. The real kit is a
// shared library bound by name on first use; tests put a kit of their own in its place.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/com/filetime.h"
#include "platform/com/variant.h"

namespace talvern::logger {

using platform::FILETIME;
using platform::VARIANT;

namespace kit {
// The kit's calling interface, function by function.
using ShutdownProc = void (*)(std::int32_t connection);
using NumberOfOPCServersProc = std::int32_t (*)(std::int32_t flag, const char* machine);
using GetOPCServerNameProc = std::int32_t (*)(std::int32_t index, char* buffer, std::int32_t size);
using ConnectOPCProc = std::int32_t (*)(const char* machine, const char* progId, std::int32_t enableBuffering);
using EnableShutdownNotificationProc = std::int32_t (*)(std::int32_t connection, ShutdownProc callback);
using NumberOfOPCItemsProc = std::int32_t (*)(std::int32_t connection);
using GetOPCItemNameProc = std::int32_t (*)(std::int32_t connection, std::int32_t index, char* buffer,
                                            std::int32_t size);
using AddOPCGroupProc = std::int32_t (*)(std::int32_t connection, const char* name, std::int32_t* rate,
                                         float* deadband);
using AddOPCItemProc = std::int32_t (*)(std::int32_t connection, std::int32_t group, const char* itemName);
using ReadOPCItemProc = std::int32_t (*)(std::int32_t connection, std::int32_t group, std::int32_t item,
                                         VARIANT* value, FILETIME* timeStamp, std::int32_t* quality);
using ConvertFileTimeToVBDateProc = std::int32_t (*)(const FILETIME* fileTime, double* date);
using WriteOPCItemProc = std::int32_t (*)(std::int32_t connection, std::int32_t group, std::int32_t item,
                                          const VARIANT* value, std::int32_t async);
using RemoveOPCGroupProc = std::int32_t (*)(std::int32_t connection, std::int32_t group);
using DisconnectOPCProc = std::int32_t (*)(std::int32_t connection);
}  // namespace kit

class ClientKit {
 public:
  virtual ~ClientKit() = default;
  virtual std::int32_t NumberOfOPCServers(std::int32_t flag, const char* machine) = 0;
  virtual std::int32_t GetOPCServerName(std::int32_t index, char* buffer, std::int32_t size) = 0;
  virtual std::int32_t ConnectOPC(const char* machine, const char* progId, std::int32_t enableBuffering) = 0;
  virtual std::int32_t EnableShutdownNotification(std::int32_t connection, kit::ShutdownProc callback) = 0;
  virtual std::int32_t NumberOfOPCItems(std::int32_t connection) = 0;
  virtual std::int32_t GetOPCItemName(std::int32_t connection, std::int32_t index, char* buffer,
                                      std::int32_t size) = 0;
  virtual std::int32_t AddOPCGroup(std::int32_t connection, const char* name, std::int32_t* rate,
                                   float* deadband) = 0;
  virtual std::int32_t AddOPCItem(std::int32_t connection, std::int32_t group, const char* itemName) = 0;
  virtual std::int32_t ReadOPCItem(std::int32_t connection, std::int32_t group, std::int32_t item, VARIANT* value,
                                   FILETIME* timeStamp, std::int32_t* quality) = 0;
  virtual std::int32_t ConvertFileTimeToVBDate(const FILETIME* fileTime, double* date) = 0;
  virtual std::int32_t WriteOPCItem(std::int32_t connection, std::int32_t group, std::int32_t item,
                                    const VARIANT* value, std::int32_t async) = 0;
  virtual std::int32_t RemoveOPCGroup(std::int32_t connection, std::int32_t group) = 0;
  virtual std::int32_t DisconnectOPC(std::int32_t connection) = 0;
};

// The library TaOPCClient, looked up first in the program's own folder and then where the system
// finds shared libraries. Each function is found by its name on its first call; a library or
// function that cannot be found raises a LoggerError (53 or 453) instead of being called.
ClientKit& LibraryClientKit();

// A kit bound to the library at exactly that path.
std::unique_ptr<ClientKit> NewLibraryClientKit(const std::string& libraryPath);

}  // namespace talvern::logger
