// Bus arguments as the kits receive them: packed data changes, values with any VARTYPE against any
// bus type, item names, ProgIDs and error texts.
#include <QByteArray>
#include <QDBusVariant>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_input.h"
#include "kits/opcserver/bus/opc_bus.h"
#include "platform/com/variant.h"

using talvern::fuzz::FuzzInput;
using namespace talvern;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The raw bytes first go whole to UnpackChanges, with a callback that drops every change, and
  // then FuzzInput reads the same bytes again from the start.
  opcbus::UnpackChanges(QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)),
                        [](quint32, const platform::VARIANT&, quint32, quint64) {});
  FuzzInput in(data, size);
  opcbus::BusValue value;
  // Two bytes make the VARTYPE, low byte first: bytes 0x05 and 0x01 give 0x0105, so any type can
  // meet any bus value.
  value.vt = static_cast<quint16>(in.Byte() | (in.Byte() << 8));
  const std::string text = in.Line();
  const QString qtext = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  // One byte picks which Qt type wraps the same text, so the VARTYPE and the bus payload can
  // disagree.
  switch (in.Byte() % 6) {
    case 0: value.value = QDBusVariant(qtext); break;
    case 1: value.value = QDBusVariant(qtext.toDouble()); break;
    case 2: value.value = QDBusVariant(static_cast<qlonglong>(qtext.toLongLong())); break;
    case 3: value.value = QDBusVariant(qtext.size() % 2 == 0); break;
    case 4: value.value = QDBusVariant(static_cast<uint>(qtext.toUInt())); break;
    default: value.value = QDBusVariant(QByteArray(text.data(), static_cast<qsizetype>(text.size()))); break;
  }
  platform::VARIANT v;
  // ToBus runs only on a value that FromBus accepted, which exercises the way back to the bus.
  if (opcbus::FromBus(value, &v)) opcbus::ToBus(v);
  opcbus::BusNameForProgId(qtext);
  opcbus::HresultFromError(qtext);
  return 0;
}
