#pragma once
// The OPC bus interface as both kits speak it: names, wire structures and their marshalling.
// The interface itself is described in docs/opc-bus-interface.md.
#include <QDBusArgument>
#include <QDBusConnection>
#include <QByteArray>
#include <QDBusVariant>
#include <functional>
#include <QList>
#include <QMetaType>
#include <QString>

#include "kits/opcserver/opc_types.h"

namespace talvern::opcbus {

inline constexpr const char* kObjectPath = "/OPC";
inline constexpr const char* kInterface = "org.talvern.OPC.Server1";
inline constexpr const char* kErrorName = "org.talvern.OPC.Error";

// A VARIANT on the bus: its VARTYPE and the value in the nearest D-Bus type. (qv)
struct BusValue {
  quint16 vt = 0;
  QDBusVariant value;
};
// Result of Read for one item. ((qv)uti)
struct ItemState {
  BusValue value;
  quint32 quality = 0;
  quint64 time = 0;
  qint32 error = 0;
};
// One item of a DataChange signal. (u(qv)ut)
struct ItemChange {
  quint32 clientHandle = 0;
  BusValue value;
  quint32 quality = 0;
  quint64 time = 0;
};
// One item to add to a group. (su)
struct ItemAdd {
  QString name;
  quint32 clientHandle = 0;
};
// Result of adding one item. (iu)
struct ItemAddResult {
  qint32 error = 0;
  quint32 serverHandle = 0;
};

// Packed data changes (the DataChangePacked signal): one byte array instead of a structure per
// item, so a large change set costs the bus one copy instead of per-item marshalling and checks.
// Per item, little-endian: u32 client handle, u16 VARTYPE, u16 quality, u64 time; then the value:
// nothing for empty and null, for text a u32 byte count and the UTF-8 bytes, for every other
// type 8 bytes: a double for R4, R8 and DATE, a signed 64-bit integer for the integer types,
// ERROR and BOOL (-1 true). Types without a bus form go as empty, as ToBus sends them.
void AppendPacked(QByteArray& out, quint32 clientHandle, const platform::VARIANT& v, quint32 quality, quint64 time);
// Calls fn for each item in order; false (after the items before it) at a malformed item.
bool UnpackChanges(const QByteArray& in,
                   const std::function<void(quint32 clientHandle, const platform::VARIANT& value, quint32 quality,
                                            quint64 time)>& fn);

BusValue ToBus(const platform::VARIANT& v);
// False when the bus value does not fit its VARTYPE.
bool FromBus(const BusValue& b, platform::VARIANT* v);

// A ProgID made into a well-known bus name: characters outside [A-Za-z0-9_-] become '_', an
// element that starts with a digit gets a leading '_', and a one-element ProgID gets ".OPC".
QString BusNameForProgId(const QString& progId);

// The bus the kits use: the session bus, or the system bus when TALVERN_OPC_BUS is "system".
QDBusConnection::BusType KitBusType();

// Registers the wire structures with Qt's type system; safe to call more than once.
void RegisterBusTypes();

// "0x80070005" error replies carry the HRESULT in front of their message.
QString ErrorText(platform::HRESULT hr, const QString& what);
platform::HRESULT HresultFromError(const QString& message);

QDBusArgument& operator<<(QDBusArgument& a, const BusValue& v);
const QDBusArgument& operator>>(const QDBusArgument& a, BusValue& v);
QDBusArgument& operator<<(QDBusArgument& a, const ItemState& v);
const QDBusArgument& operator>>(const QDBusArgument& a, ItemState& v);
QDBusArgument& operator<<(QDBusArgument& a, const ItemChange& v);
const QDBusArgument& operator>>(const QDBusArgument& a, ItemChange& v);
QDBusArgument& operator<<(QDBusArgument& a, const ItemAdd& v);
const QDBusArgument& operator>>(const QDBusArgument& a, ItemAdd& v);
QDBusArgument& operator<<(QDBusArgument& a, const ItemAddResult& v);
const QDBusArgument& operator>>(const QDBusArgument& a, ItemAddResult& v);

}  // namespace talvern::opcbus

Q_DECLARE_METATYPE(talvern::opcbus::BusValue)
Q_DECLARE_METATYPE(talvern::opcbus::ItemState)
Q_DECLARE_METATYPE(talvern::opcbus::ItemChange)
Q_DECLARE_METATYPE(talvern::opcbus::ItemAdd)
Q_DECLARE_METATYPE(talvern::opcbus::ItemAddResult)
