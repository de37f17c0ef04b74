#pragma once
// TaOPCClient: the OPC client kit, a shared library with a C interface. Programs may link it or load
// it with dlopen and find each operation with dlsym by its name. Texts are zero-terminated 8-bit
// strings. Operations may be called from any thread; the notifications come on a kit thread.
//
// Results: handles are >= 1 and -1 means failure; the other operations return an HRESULT
// (0 success, negative failure, the OPC error codes where the server gave one). Every operation
// given a connection handle that is not connected fails without touching anything else.
#include <cstdint>

#include "kits/opcserver/opc_types.h"

#define TAOPCCLIENT_API extern "C" __attribute__((visibility("default")))

using TaVariant = talvern::platform::VARIANT;
using TaFileTime = talvern::platform::FILETIME;

// The server asked its clients to disconnect; the argument is the connection handle.
typedef void (*TaShutdownProc)(int32_t connection);
// A data change of an item of a group, at the group's granted rate.
typedef void (*TaDataChangeProc)(int32_t connection, int32_t group, int32_t item, const TaVariant* value,
                                 const TaFileTime* timeStamp, int32_t quality);

// The OPC Data Access servers registered on this machine, in case-insensitive ProgID order.
// flag is not used; machine must be empty or "localhost".
TAOPCCLIENT_API int32_t NumberOfOPCServers(int32_t flag, const char* machine);
// Fills buffer (size bytes, with its terminator) with the ProgID of server index (from 0); the
// rest of the buffer is zeroed. Returns 0, or E_INVALIDARG for an index out of range (buffer "").
TAOPCCLIENT_API int32_t GetOPCServerName(int32_t index, char* buffer, int32_t size);

// A connection to the server with that ProgID, started by the bus if it is not running;
// -1 when it cannot be reached.
TAOPCCLIENT_API int32_t ConnectOPC(const char* machine, const char* progId, int32_t enableBuffering);
TAOPCCLIENT_API int32_t DisconnectOPC(int32_t connection);
TAOPCCLIENT_API int32_t EnableShutdownNotification(int32_t connection, TaShutdownProc callback);
TAOPCCLIENT_API int32_t EnableOPCNotification(int32_t connection, TaDataChangeProc callback);

// The server's items (active ones, in the server's order); the count refreshes the list.
TAOPCCLIENT_API int32_t NumberOfOPCItems(int32_t connection);
TAOPCCLIENT_API int32_t GetOPCItemName(int32_t connection, int32_t index, char* buffer, int32_t size);

// rate: requested update rate in ms in, granted rate out; deadband: percent, in and out.
TAOPCCLIENT_API int32_t AddOPCGroup(int32_t connection, const char* name, int32_t* rate, float* deadband);
TAOPCCLIENT_API int32_t RemoveOPCGroup(int32_t connection, int32_t group);
TAOPCCLIENT_API int32_t AddOPCItem(int32_t connection, int32_t group, const char* itemName);

// Reads the item's current value from the server. On failure the value is empty, the time stamp
// 0 and the quality 8 (not connected), so old data never looks fresh.
TAOPCCLIENT_API int32_t ReadOPCItem(int32_t connection, int32_t group, int32_t item, TaVariant* value,
                                 TaFileTime* timeStamp, int32_t* quality);
// async non-zero: the write is sent and 0 returned without waiting for the server's answer.
TAOPCCLIENT_API int32_t WriteOPCItem(int32_t connection, int32_t group, int32_t item, const TaVariant* value,
                                  int32_t async);

// UTC FILETIME to an OLE automation date in local time; a zero FILETIME gives 0.0.
TAOPCCLIENT_API int32_t ConvertFileTimeToVBDate(const TaFileTime* fileTime, double* date);
