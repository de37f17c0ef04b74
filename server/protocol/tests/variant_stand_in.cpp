// TEMPORARY: the few VARIANT functions these tests link against, until the com library is merged.
#include <cstdlib>
#include <string>

#include "platform/com/variant.h"

namespace talvern::platform {

void VariantInit(VARIANT* v) { *v = VARIANT(); }
HRESULT VariantClear(VARIANT* v) {
  *v = VARIANT();
  return S_OK;
}
HRESULT VariantCopy(VARIANT* dest, const VARIANT* src) {
  *dest = *src;
  return S_OK;
}
// Converts only to VT_R8 or VT_BSTR. Any other target, or a source type not listed, returns
// DISP_E_TYPEMISMATCH and leaves dest untouched. The flags argument is ignored.
HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, std::uint16_t, VARTYPE vt) {
  VARIANT out;
  out.vt = vt;
  if (vt == VT_R8) {
    switch (src->vt) {
      case VT_EMPTY: out.dblVal = 0.0; break;
      case VT_R8: case VT_DATE: out.dblVal = src->dblVal; break;
      case VT_I4: out.dblVal = src->lVal; break;
      case VT_BSTR: {
        char* end = nullptr;
        out.dblVal = std::strtod(src->bstrVal.c_str(), &end);
        // The text must be non-empty and parse to its end: "12.5" converts, while "12.5x" and ""
        // do not.
        if (src->bstrVal.empty() || *end != '\0') return DISP_E_TYPEMISMATCH;
        break;
      }
      default: return DISP_E_TYPEMISMATCH;
    }
  } else if (vt == VT_BSTR) {
    switch (src->vt) {
      case VT_BSTR: out.bstrVal = src->bstrVal; break;
      // std::to_string prints six decimals, so 1.5 becomes "1.500000".
      case VT_R8: out.bstrVal = std::to_string(src->dblVal); break;
      default: return DISP_E_TYPEMISMATCH;
    }
  } else {
    return DISP_E_TYPEMISMATCH;
  }
  *dest = out;
  return S_OK;
}

}  // namespace talvern::platform

namespace talvern::platform {
VARIANT MakeDouble(double value) {
  VARIANT v;
  v.vt = VT_R8;
  v.dblVal = value;
  return v;
}
// The string is moved into bstrVal.
VARIANT MakeText(std::string text) {
  VARIANT v;
  v.vt = VT_BSTR;
  v.bstrVal = std::move(text);
  return v;
}
}  // namespace talvern::platform
