/*
 * Round-trips value changes through AppendPacked and UnpackChanges. The first test packs one
 * change for each value type and checks that handle, quality, time and value come back unchanged.
 * The second checks three things: a type with no bus form is packed as empty; input cut short, or
 * carrying an unknown type, makes UnpackChanges report failure; and items decoded before the
 * damage still reach the callback.
 */
#include <gtest/gtest.h>

#include <vector>

#include "kits/opcserver/bus/opc_bus.h"

namespace talvern::opcbus {
namespace {

using namespace talvern::platform;

// One decoded change, copied out of the callback so the checks can run after unpacking has
// finished.
struct Unpacked {
  quint32 handle;
  VARIANT value;
  quint32 quality;
  quint64 time;
};

// Collects the changes in the order the callback receives them; ok gets UnpackChanges' result, so
// a false result can still come with the items read before the failure.
std::vector<Unpacked> Unpack(const QByteArray& bytes, bool* ok) {
  std::vector<Unpacked> out;
  *ok = UnpackChanges(bytes, [&](quint32 h, const VARIANT& v, quint32 q, quint64 t) { out.push_back({h, v, q, t}); });
  return out;
}

// Sets the type first and then lets set fill the member that matches it, which keeps the table
// below to one line per type.
VARIANT Of(VARTYPE vt, auto set) {
  VARIANT v;
  v.vt = vt;
  set(v);
  return v;
}

TEST(PackedChanges, every_value_type_comes_back_as_it_went) {
  // The first BSTR is built with an explicit length of 15 bytes (1 + 2 + 2 + 1 + 9), so its zero
  // byte and the text after it stay in the string; the last BSTR entry sets no text at all.
  const VARIANT values[] = {
      Of(VT_EMPTY, [](VARIANT&) {}),
      Of(VT_NULL, [](VARIANT&) {}),
      Of(VT_I1, [](VARIANT& v) { v.cVal = -7; }),
      Of(VT_UI1, [](VARIANT& v) { v.bVal = 250; }),
      Of(VT_I2, [](VARIANT& v) { v.iVal = -30000; }),
      Of(VT_UI2, [](VARIANT& v) { v.uiVal = 65000; }),
      Of(VT_I4, [](VARIANT& v) { v.lVal = -2000000000; }),
      Of(VT_UI4, [](VARIANT& v) { v.ulVal = 4000000000u; }),
      Of(VT_ERROR, [](VARIANT& v) { v.scode = static_cast<HRESULT>(0x80004005); }),
      Of(VT_BOOL, [](VARIANT& v) { v.boolVal = VARIANT_TRUE; }),
      Of(VT_R4, [](VARIANT& v) { v.fltVal = -1.25f; }),
      Of(VT_R8, [](VARIANT& v) { v.dblVal = 23.456; }),
      Of(VT_DATE, [](VARIANT& v) { v.date = 45000.5; }),
      Of(VT_BSTR, [](VARIANT& v) { v.bstrVal = std::string("T\xC3\xA9xt\0with zero", 15); }),
      Of(VT_BSTR, [](VARIANT&) {}),
  };
  QByteArray packed;
  for (std::size_t i = 0; i < std::size(values); ++i)
    AppendPacked(packed, static_cast<quint32>(i + 1), values[i], 192, 133000000000000000ULL + i);
  bool ok = false;
  const std::vector<Unpacked> back = Unpack(packed, &ok);
  ASSERT_TRUE(ok);
  ASSERT_EQ(back.size(), std::size(values));
  for (std::size_t i = 0; i < back.size(); ++i) {
    SCOPED_TRACE(i);
    const VARIANT& in = values[i];
    const VARIANT& out = back[i].value;
    EXPECT_EQ(back[i].handle, i + 1);
    EXPECT_EQ(back[i].quality, 192u);
    EXPECT_EQ(back[i].time, 133000000000000000ULL + i);
    ASSERT_EQ(out.vt, in.vt);
    switch (in.vt) {
      case VT_I1: EXPECT_EQ(out.cVal, in.cVal); break;
      case VT_UI1: EXPECT_EQ(out.bVal, in.bVal); break;
      case VT_I2: EXPECT_EQ(out.iVal, in.iVal); break;
      case VT_UI2: EXPECT_EQ(out.uiVal, in.uiVal); break;
      case VT_I4: EXPECT_EQ(out.lVal, in.lVal); break;
      case VT_UI4: EXPECT_EQ(out.ulVal, in.ulVal); break;
      case VT_ERROR: EXPECT_EQ(out.scode, in.scode); break;
      case VT_BOOL: EXPECT_EQ(out.boolVal, VARIANT_TRUE); break;
      case VT_R4: EXPECT_EQ(out.fltVal, in.fltVal); break;
      case VT_R8: EXPECT_EQ(out.dblVal, in.dblVal); break;
      case VT_DATE: EXPECT_EQ(out.date, in.date); break;
      case VT_BSTR: EXPECT_EQ(out.bstrVal, in.bstrVal); break;
      // VT_EMPTY and VT_NULL carry nothing but their type, which is already compared above.
      default: break;
    }
  }
}

TEST(PackedChanges, a_type_without_bus_form_goes_as_empty_and_damaged_input_stops_the_unpacking) {
  QByteArray packed;
  AppendPacked(packed, 1, Of(static_cast<VARTYPE>(0x2005), [](VARIANT& v) { v.dblVal = 1; }), 192, 5);
  // Size of the first item alone, which is also the offset where the second item begins.
  const qsizetype first = packed.size();
  AppendPacked(packed, 2, Of(VT_R8, [](VARIANT& v) { v.dblVal = 2; }), 192, 6);
  bool ok = false;
  std::vector<Unpacked> back = Unpack(packed, &ok);
  ASSERT_TRUE(ok);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0].value.vt, VT_EMPTY);
  EXPECT_EQ(back[1].value.dblVal, 2.0);

  // Cut anywhere inside the second item: the first still arrives, nothing is read past the end.
  for (qsizetype cut = first + 1; cut < packed.size(); ++cut) {
    // Every cut, from one byte past the first item to one byte short of the end, leaves the second
    // item incomplete.
    back = Unpack(packed.left(cut), &ok);
    EXPECT_FALSE(ok) << cut;
    EXPECT_EQ(back.size(), 1u) << cut;
  }
  // A text longer than what follows, and an unknown type, are refused.
  QByteArray text;
  AppendPacked(text, 3, Of(VT_BSTR, [](VARIANT& v) { v.bstrVal = "abc"; }), 192, 7);
  // Dropping the last byte leaves the text's stored length one greater than the bytes that follow
  // it.
  Unpack(text.left(text.size() - 1), &ok);
  EXPECT_FALSE(ok);
  QByteArray unknown = packed.left(first);
  // Two bytes of the first item are overwritten, which gives it a type UnpackChanges must refuse.
  unknown[4] = 0x05;
  unknown[5] = 0x20;
  Unpack(unknown, &ok);
  EXPECT_FALSE(ok);
}

}  // namespace
}  // namespace talvern::opcbus
