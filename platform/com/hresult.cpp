/*
 * Turns a result code into a short English sentence. A switch covers the generic, dispatch and OPC
 * codes, and any other code falls through to a text built from its hexadecimal value.
 */
#include "platform/com/hresult.h"

#include <cstdio>

namespace talvern::platform {

std::string HResultText(HRESULT hr) {
  // Every case returns, so only codes without a case reach the snprintf below. S_OK, S_FALSE and
  // the two OPC_S codes are success values and also get a text.
  switch (hr) {
    case S_OK: return "The operation succeeded.";
    case S_FALSE: return "The operation succeeded with a false result.";
    case E_NOTIMPL: return "Not implemented.";
    case E_POINTER: return "Invalid pointer.";
    case E_FAIL: return "Unspecified error.";
    case E_ACCESSDENIED: return "Access is denied.";
    case E_OUTOFMEMORY: return "Out of memory.";
    case E_INVALIDARG: return "The parameter is incorrect.";
    case DISP_E_TYPEMISMATCH: return "Type mismatch.";
    case DISP_E_BADVARTYPE: return "Bad variable type.";
    case DISP_E_OVERFLOW: return "Out of present range.";
    case OPC_E_INVALIDHANDLE: return "The handle is not valid.";
    case OPC_E_BADTYPE: return "The server cannot convert between the requested and the item's data type.";
    case OPC_E_PUBLIC: return "The operation cannot be done on a public group.";
    case OPC_E_BADRIGHTS: return "The item's access rights do not allow the operation.";
    case OPC_E_UNKNOWNITEMID: return "The item is not known to the server.";
    case OPC_E_INVALIDITEMID: return "The item name does not conform to the server's syntax.";
    case OPC_E_INVALIDFILTER: return "The filter text is not valid.";
    case OPC_E_UNKNOWNPATH: return "The item's access path is not known to the server.";
    case OPC_E_RANGE: return "The value is out of range.";
    case OPC_E_DUPLICATENAME: return "The name is already in use.";
    case OPC_S_UNSUPPORTEDRATE: return "The server does not support the requested rate and uses the closest one.";
    case OPC_S_CLAMP: return "The value was accepted but clamped.";
    case OPC_E_NOTFOUND: return "The item was not found.";
    case OPC_E_INVALIDPID: return "The property is not valid for the item.";
    default: break;
  }
  // 40 bytes hold "Unknown error 0x", eight digits and the period with room to spare. The cast to
  // unsigned prints a failure code as its 32-bit pattern, such as 0x80041234, and not as a
  // negative number.
  char text[40];
  std::snprintf(text, sizeof text, "Unknown error 0x%08X.", static_cast<unsigned>(hr));
  return text;
}

}  // namespace talvern::platform
