/*
 * Converts OPC VARIANT values to and from their D-Bus forms and marshals the bus structures. ToBus
 * and FromBus map a VARIANT to a (VARTYPE, D-Bus variant) pair and back. AppendPacked and
 * UnpackChanges write and read the packed little-endian change records, both built on the Put and
 * Take helpers. BusNameForProgId, KitBusType and the ErrorText/HresultFromError pair supply the
 * names, the bus and the error text that server and client share. RegisterBusTypes must run before
 * the structures pass through QVariant, and each >> operator reads its fields in the order the
 * matching << writes them.
 */
#include "kits/opcserver/bus/opc_bus.h"

#include <QDBusMetaType>
#include <QStringList>
#include <QtEndian>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace talvern::opcbus {

using namespace talvern::platform;

// D-Bus has no signed byte, so I1 travels as a 16-bit integer, and R4 widens to double. The
// VARTYPE travels beside the value so FromBus can narrow it back. Any type without a case,
// VT_EMPTY included, goes as VT_EMPTY; VT_NULL keeps its type. In both cases an empty string only
// fills the variant.
BusValue ToBus(const VARIANT& v) {
  BusValue b;
  b.vt = v.vt;
  QVariant q;
  switch (v.vt) {
    case VT_I1: q = QVariant::fromValue(static_cast<qint16>(v.cVal)); break;
    case VT_UI1: q = QVariant::fromValue(static_cast<uchar>(v.bVal)); break;
    case VT_I2: q = QVariant::fromValue(static_cast<qint16>(v.iVal)); break;
    case VT_UI2: q = QVariant::fromValue(static_cast<quint16>(v.uiVal)); break;
    case VT_I4: q = QVariant::fromValue(static_cast<qint32>(v.lVal)); break;
    case VT_ERROR: q = QVariant::fromValue(static_cast<qint32>(v.scode)); break;
    case VT_UI4: q = QVariant::fromValue(static_cast<quint32>(v.ulVal)); break;
    case VT_R4: q = QVariant::fromValue(static_cast<double>(v.fltVal)); break;
    case VT_R8: q = QVariant::fromValue(v.dblVal); break;
    case VT_DATE: q = QVariant::fromValue(v.date); break;
    case VT_BOOL: q = QVariant::fromValue(v.boolVal != 0); break;
    case VT_BSTR: q = QVariant::fromValue(QString::fromStdString(v.bstrVal)); break;
    default:
      b.vt = (v.vt == VT_NULL) ? VT_NULL : VT_EMPTY;
      q = QVariant::fromValue(QString());
      break;
  }
  b.value = QDBusVariant(q);
  return b;
}

namespace {

// Writes the value's bytes in little-endian order whatever the host's byte order, so the packed
// format is the same on every machine.
template <typename T>
void Put(QByteArray& out, T value) {
  const T little = qToLittleEndian(value);
  out.append(reinterpret_cast<const char*>(&little), sizeof little);
}

// Reads a T at offset at and moves at past it. When fewer than sizeof(T) bytes remain, it returns
// false and leaves both at and value untouched, which is how UnpackChanges notices a truncated
// record.
template <typename T>
bool Take(const QByteArray& in, qsizetype& at, T* value) {
  if (in.size() - at < static_cast<qsizetype>(sizeof(T))) return false;
  T little;
  std::memcpy(&little, in.constData() + at, sizeof little);
  at += static_cast<qsizetype>(sizeof little);
  *value = qFromLittleEndian(little);
  return true;
}

}  // namespace

// Writes one record: 16 header bytes (4 handle, 2 type, 2 quality, 8 time), then the value. The
// type is written before it is known whether the value can be packed, so typeAt remembers where it
// went and the default branch can rewrite it in place.
void AppendPacked(QByteArray& out, quint32 clientHandle, const VARIANT& v, quint32 quality, quint64 time) {
  Put<quint32>(out, clientHandle);
  const qsizetype typeAt = out.size();
  Put<quint16>(out, v.vt);
  // Only the low 16 bits of quality are carried.
  Put<quint16>(out, static_cast<quint16>(quality));
  Put<quint64>(out, time);
  // Each integer type widens to 64 bits keeping its own sign: cVal -3 goes as 0xFFFFFFFFFFFFFFFD,
  // and ulVal 4000000000 stays positive. UnpackChanges narrows the value back by the type field.
  auto integer = [&](qint64 n) { Put<qint64>(out, n); };
  // Doubles go as their raw bits, so NaN and infinities arrive unchanged; R4 is widened to double
  // first.
  auto real = [&](double d) {
    quint64 bits;
    std::memcpy(&bits, &d, sizeof bits);
    Put<quint64>(out, bits);
  };
  switch (v.vt) {
    case VT_I1: integer(v.cVal); break;
    case VT_UI1: integer(v.bVal); break;
    case VT_I2: integer(v.iVal); break;
    case VT_UI2: integer(v.uiVal); break;
    case VT_I4: integer(v.lVal); break;
    case VT_ERROR: integer(v.scode); break;
    case VT_UI4: integer(v.ulVal); break;
    // True goes as -1, matching VARIANT_TRUE; the reader takes any nonzero value as true.
    case VT_BOOL: integer(v.boolVal != 0 ? -1 : 0); break;
    case VT_R4: real(v.fltVal); break;
    case VT_R8: real(v.dblVal); break;
    case VT_DATE: real(v.date); break;
    case VT_BSTR:
      // Text carries a byte count rather than a terminator, so the reader knows exactly how many
      // bytes to take.
      Put<quint32>(out, static_cast<quint32>(v.bstrVal.size()));
      out.append(v.bstrVal.data(), static_cast<qsizetype>(v.bstrVal.size()));
      break;
    default: {
      // No value bytes follow, so the type already written is patched to VT_NULL or VT_EMPTY, the
      // two types for which the reader expects nothing.
      const quint16 none = qToLittleEndian<quint16>(v.vt == VT_NULL ? VT_NULL : VT_EMPTY);
      std::memcpy(out.data() + typeAt, &none, sizeof none);
      break;
    }
  }
}

// Reads records until the array is used up; an empty array returns true without calling fn. Each
// record goes to fn as soon as it is complete, so on a short or unknown record the earlier ones
// have already been delivered and the rest are dropped.
bool UnpackChanges(const QByteArray& in,
                   const std::function<void(quint32, const VARIANT&, quint32, quint64)>& fn) {
  qsizetype at = 0;
  while (at < in.size()) {
    quint32 handle;
    quint16 vt, quality;
    quint64 time;
    if (!Take(in, at, &handle) || !Take(in, at, &vt) || !Take(in, at, &quality) || !Take(in, at, &time)) return false;
    VARIANT v;
    v.vt = vt;
    qint64 n = 0;
    quint64 bits = 0;
    double d = 0;
    // A type that AppendPacked never writes counts as malformed, because the length of its value
    // is unknown.
    switch (vt) {
      case VT_EMPTY:
      case VT_NULL: break;
      case VT_I1:
      case VT_UI1:
      case VT_I2:
      case VT_UI2:
      case VT_I4:
      case VT_ERROR:
      case VT_UI4:
      case VT_BOOL:
        if (!Take(in, at, &n)) return false;
        switch (vt) {
          case VT_I1: v.cVal = static_cast<std::int8_t>(n); break;
          case VT_UI1: v.bVal = static_cast<std::uint8_t>(n); break;
          case VT_I2: v.iVal = static_cast<std::int16_t>(n); break;
          case VT_UI2: v.uiVal = static_cast<std::uint16_t>(n); break;
          case VT_I4: v.lVal = static_cast<std::int32_t>(n); break;
          case VT_ERROR: v.scode = static_cast<HRESULT>(n); break;
          case VT_UI4: v.ulVal = static_cast<std::uint32_t>(n); break;
          default: v.boolVal = n != 0 ? VARIANT_TRUE : VARIANT_FALSE; break;
        }
        break;
      case VT_R4:
      case VT_R8:
      case VT_DATE:
        if (!Take(in, at, &bits)) return false;
        std::memcpy(&d, &bits, sizeof d);
        if (vt == VT_R4) v.fltVal = static_cast<float>(d);
        else if (vt == VT_R8) v.dblVal = d;
        else v.date = d;
        break;
      case VT_BSTR: {
        quint32 length;
        // The count is checked against the bytes that remain before copying, so a count larger
        // than the array fails instead of reading past its end.
        if (!Take(in, at, &length) || in.size() - at < static_cast<qsizetype>(length)) return false;
        v.bstrVal.assign(in.constData() + at, length);
        at += static_cast<qsizetype>(length);
        break;
      }
      default: return false;
    }
    fn(handle, v, quality, time);
  }
  return true;
}

// Builds the result in a local VARIANT and moves it into *v only on success, so *v is unchanged
// when false is returned. Numeric types accept anything QVariant converts to a number, so the
// string "12" passes for VT_I4.
bool FromBus(const BusValue& b, VARIANT* v) {
  const QVariant q = b.value.variant();
  VARIANT out;
  out.vt = b.vt;
  bool ok = true;
  switch (b.vt) {
    case VT_EMPTY:
    case VT_NULL: break;
    case VT_I1: out.cVal = static_cast<std::int8_t>(q.toInt(&ok)); break;
    case VT_UI1: out.bVal = static_cast<std::uint8_t>(q.toUInt(&ok)); break;
    case VT_I2: out.iVal = static_cast<std::int16_t>(q.toInt(&ok)); break;
    case VT_UI2: out.uiVal = static_cast<std::uint16_t>(q.toUInt(&ok)); break;
    case VT_I4: out.lVal = q.toInt(&ok); break;
    case VT_ERROR: out.scode = q.toInt(&ok); break;
    case VT_UI4: out.ulVal = q.toUInt(&ok); break;
    case VT_R4: out.fltVal = static_cast<float>(q.toDouble(&ok)); break;
    case VT_R8: out.dblVal = q.toDouble(&ok); break;
    case VT_DATE: out.date = q.toDouble(&ok); break;
    case VT_BOOL:
      // toBool reports no failure, so convertibility is checked separately.
      ok = q.canConvert<bool>();
      out.boolVal = q.toBool() ? VARIANT_TRUE : VARIANT_FALSE;
      break;
    case VT_BSTR:
      // Only a real string is accepted; a number sent as VT_BSTR is refused rather than formatted.
      ok = q.metaType().id() == QMetaType::QString;
      out.bstrVal = q.toString().toStdString();
      break;
    default: ok = false;
  }
  if (!ok) return false;
  *v = std::move(out);
  return true;
}

// Example: "Talvern.3 Server" splits into "Talvern" and "3 Server"; the space becomes '_' and the
// leading digit gets a '_' in front, giving "Talvern._3_Server". "Foo" becomes "Foo.OPC", and ""
// or "..." becomes "_.OPC", because a well-known bus name needs at least two elements.
QString BusNameForProgId(const QString& progId) {
  QStringList parts = progId.split('.', Qt::SkipEmptyParts);
  for (QString& p : parts) {
    for (QChar& c : p) {
      const bool fits = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                        c == '_' || c == '-';
      if (!fits) c = '_';
    }
    // SkipEmptyParts leaves no empty element, so at(0) is in range.
    if (p.at(0).isDigit()) p.prepend('_');
  }
  if (parts.isEmpty()) parts << "_";
  if (parts.size() == 1) parts << "OPC";
  return parts.join('.');
}

// The variable is read on every call. Anything other than exactly "system", including an unset
// variable, means the session bus.
QDBusConnection::BusType KitBusType() {
  const char* which = std::getenv("TALVERN_OPC_BUS");
  return (which && std::strcmp(which, "system") == 0) ? QDBusConnection::SystemBus
                                                       : QDBusConnection::SessionBus;
}

// call_once keeps the registration to a single run even when several threads open connections at
// the same time.
void RegisterBusTypes() {
  static std::once_flag once;
  std::call_once(once, [] {
    qDBusRegisterMetaType<BusValue>();
    qDBusRegisterMetaType<ItemState>();
    qDBusRegisterMetaType<QList<ItemState>>();
    qDBusRegisterMetaType<ItemChange>();
    qDBusRegisterMetaType<QList<ItemChange>>();
    qDBusRegisterMetaType<ItemAdd>();
    qDBusRegisterMetaType<QList<ItemAdd>>();
    qDBusRegisterMetaType<ItemAddResult>();
    qDBusRegisterMetaType<QList<ItemAddResult>>();
  });
}

// The HRESULT is printed as exactly eight zero-padded hex digits: 5 with "bad" gives "0x00000005
// bad", the layout HresultFromError reads back.
QString ErrorText(HRESULT hr, const QString& what) {
  return QStringLiteral("0x%1 %2").arg(static_cast<quint32>(hr), 8, 16, QChar('0')).arg(what);
}

// Takes at most eight hex digits after "0x", so "0x00000005 bad" gives 5. A message without the
// prefix, or whose digits do not parse, becomes E_FAIL.
HRESULT HresultFromError(const QString& message) {
  if (!message.startsWith("0x")) return E_FAIL;
  bool ok = false;
  const quint32 v = message.mid(2, 8).toUInt(&ok, 16);
  return ok ? static_cast<HRESULT>(v) : E_FAIL;
}

// This field order is the (qv) wire signature. It must match the >> below and the argument types
// in bus_server.cpp's introspection XML.
QDBusArgument& operator<<(QDBusArgument& a, const BusValue& v) {
  a.beginStructure();
  a << v.vt << v.value;
  a.endStructure();
  return a;
}
const QDBusArgument& operator>>(const QDBusArgument& a, BusValue& v) {
  a.beginStructure();
  a >> v.vt >> v.value;
  a.endStructure();
  return a;
}
// Order gives (qv)uti, the element type of Read's reply.
QDBusArgument& operator<<(QDBusArgument& a, const ItemState& v) {
  a.beginStructure();
  a << v.value << v.quality << v.time << v.error;
  a.endStructure();
  return a;
}
const QDBusArgument& operator>>(const QDBusArgument& a, ItemState& v) {
  a.beginStructure();
  a >> v.value >> v.quality >> v.time >> v.error;
  a.endStructure();
  return a;
}
// Order gives u(qv)ut, the element type of the DataChange signal.
QDBusArgument& operator<<(QDBusArgument& a, const ItemChange& v) {
  a.beginStructure();
  a << v.clientHandle << v.value << v.quality << v.time;
  a.endStructure();
  return a;
}
const QDBusArgument& operator>>(const QDBusArgument& a, ItemChange& v) {
  a.beginStructure();
  a >> v.clientHandle >> v.value >> v.quality >> v.time;
  a.endStructure();
  return a;
}
// Order gives (su), the element type of AddItems' input.
QDBusArgument& operator<<(QDBusArgument& a, const ItemAdd& v) {
  a.beginStructure();
  a << v.name << v.clientHandle;
  a.endStructure();
  return a;
}
const QDBusArgument& operator>>(const QDBusArgument& a, ItemAdd& v) {
  a.beginStructure();
  a >> v.name >> v.clientHandle;
  a.endStructure();
  return a;
}
// Order gives (iu), the element type of AddItems' reply.
QDBusArgument& operator<<(QDBusArgument& a, const ItemAddResult& v) {
  a.beginStructure();
  a << v.error << v.serverHandle;
  a.endStructure();
  return a;
}
const QDBusArgument& operator>>(const QDBusArgument& a, ItemAddResult& v) {
  a.beginStructure();
  a >> v.error >> v.serverHandle;
  a.endStructure();
  return a;
}

}  // namespace talvern::opcbus
