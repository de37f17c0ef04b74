/*
 * Checks CTagItem: its defaults after construction and after ResetTagItem, the copy that can keep
 * or carry a pending client write, quality stores into a SlotStore, and how SubmitClientWrite
 * fills the write buffer and the item value in one call. ProbeItem reaches the polling side
 * through TakePendingWrite, which sets writeTaken and takenWriteText; a second take with no new
 * write finds nothing. The last test runs a writer thread against a polling loop to check that the
 * buffer and the value are handed over as a pair.
 */
#include "server/protocol/tag_item.h"

#include <gtest/gtest.h>

#include <thread>

#include "server/protocol/number_text.h"

namespace talvern::server {
namespace {

using namespace platform;

// Exposes the polling side of the write hand-over.
struct ProbeItem : CTagItem {
  // Returns the text handed over, or an empty string when TakePendingWrite found nothing pending
  // and left writeTaken at zero.
  std::string Take() {
    TakePendingWrite();
    return writeTaken ? takenWriteText : std::string();
  }
};

// A fresh item holds VT_EMPTY, qualitySlot -1, highLimit kLimitNotSet and write equation "0".
// ResetTagItem converts the held text "0" to VT_R8 0.0, sets decimalPoint and setupFlag to 1 and
// clears the name, but leaves request and baseSlot as they were.
TEST(TagItem, constructor_and_reset_give_the_documented_defaults) {
  CTagItem item;
  EXPECT_EQ(item.Value().vt, VT_EMPTY);
  EXPECT_EQ(item.qualitySlot, -1);
  EXPECT_EQ(item.highLimit, kLimitNotSet);
  EXPECT_EQ(item.writeEquation, "0");

  item.request = "*01R05\r";
  item.SetValue(MakeText("0"));
  item.decimalPoint = 4;
  item.name = "Comm.Device.Item";
  item.baseSlot = 7;
  ASSERT_EQ(item.ResetTagItem(), S_OK);
  const VARIANT v = item.Value();
  EXPECT_EQ(v.vt, VT_R8);
  EXPECT_EQ(v.dblVal, 0.0);
  EXPECT_EQ(item.request, "*01R05\r");
  EXPECT_EQ(item.decimalPoint, 1);
  EXPECT_EQ(item.setupFlag, 1);
  EXPECT_EQ(item.name, "");
  EXPECT_EQ(item.baseSlot, 7);
}

// Reset converts the held value to a number, so text that does not parse makes it return a failing
// HRESULT.
TEST(TagItem, reset_reports_a_value_that_cannot_become_a_number) {
  CTagItem item;
  item.SetValue(MakeText("not a number"));
  EXPECT_TRUE(FAILED(item.ResetTagItem()));
}

// The second argument of CopyTagItem chooses the write state. With 1 the destination has no
// pending write, lastRawWord 0 and qualitySlot -1, though the name and the buffer text still come
// across. With 0 the pending write, the response code and the value come from the source.
TEST(TagItem, copy_keeps_pending_write_of_destination_when_asked) {
  ProbeItem from;
  from.responseCode = 7;
  from.name = std::string(60, 'n');  // longer than the old 40-character field
  from.lastRawWord = 5;
  from.qualitySlot = 3;
  // Leaves a pending write whose buffer is "     1.500", the number right-aligned in ten
  // characters with three decimals.
  ASSERT_EQ(from.SubmitClientWrite(MakeDouble(1.5)), S_OK);

  CTagItem kept;
  ASSERT_EQ(kept.CopyTagItem(from, 1), S_OK);
  EXPECT_FALSE(kept.WritePending());
  EXPECT_EQ(kept.name, from.name);
  EXPECT_EQ(kept.WriteBuffer(), "     1.500");
  EXPECT_EQ(kept.lastRawWord, 0u);
  EXPECT_EQ(kept.qualitySlot, -1);

  CTagItem taken;
  ASSERT_EQ(taken.CopyTagItem(from, 0), S_OK);
  EXPECT_TRUE(taken.WritePending());
  EXPECT_EQ(taken.responseCode, 7);
  EXPECT_EQ(taken.ValueNumber(), 1.5);
}

// StoreSlotQuality writes the quality into commDevice->slotQualities at both resultSlot and
// qualitySlot. Index -1 writes nothing, 1000 is not written while 999 is, and 0 is.
TEST(TagItem, store_slot_quality_writes_only_valid_slots) {
  SlotStore slots;
  CTagItem item;
  item.commDevice = &slots;
  item.resultSlot = -1;
  item.qualitySlot = -1;
  item.StoreSlotQuality(192);
  for (int q : slots.slotQualities) ASSERT_EQ(q, 0);

  item.resultSlot = 5;
  item.qualitySlot = 1000;
  item.StoreSlotQuality(192);
  EXPECT_EQ(slots.slotQualities[5], 192);
  item.resultSlot = 999;
  item.qualitySlot = 0;
  item.StoreSlotQuality(24);
  EXPECT_EQ(slots.slotQualities[999], 24);
  EXPECT_EQ(slots.slotQualities[0], 24);
}

TEST(TagItem, client_write_of_number_fills_buffer_and_value_together) {
  ProbeItem item;
  item.SetValue(MakeDouble(3.0));
  ASSERT_EQ(item.SubmitClientWrite(MakeDouble(-12.25)), S_OK);
  EXPECT_TRUE(item.WritePending());
  EXPECT_EQ(item.WriteBuffer(), "   -12.250");
  EXPECT_EQ(item.ValueNumber(), -12.25);
}

// With responseCode 50 this is a text item. The 300-character write is cut to kWriteTextLimit
// bytes in the buffer and the value stays VT_BSTR. The first Take hands that text over and sets
// writeTaken; the second finds nothing pending and clears it.
TEST(TagItem, client_write_of_text_item_keeps_255_bytes_and_the_text_value) {
  ProbeItem item;
  item.responseCode = 50;
  ASSERT_EQ(item.SubmitClientWrite(MakeText(std::string(300, 'a'))), S_OK);
  EXPECT_EQ(item.WriteBuffer().size(), kWriteTextLimit);
  EXPECT_EQ(item.Value().vt, VT_BSTR);
  EXPECT_EQ(item.Take().size(), kWriteTextLimit);
  EXPECT_EQ(item.writeTaken, 1);
  EXPECT_EQ(item.Take(), "");
  EXPECT_EQ(item.writeTaken, 0);
}

TEST(TagItem, a_written_value_is_stored_under_the_type_the_item_value_has) {
  VARIANT i2;
  i2.vt = VT_I2;
  i2.iVal = 3;
  struct Case {
    int responseCode;
    VARIANT held;
    VARIANT written;
    VARTYPE storedType;
    std::string storedText;  // the stored value as text
    std::string buffer;
  };
  const Case cases[] = {
      {0, MakeDouble(3.0), MakeDouble(-12.25), VT_R8, "-12.25", "   -12.250"},
      {0, MakeLong(7), MakeDouble(12.75), VT_I4, "13", "    12.750"},
      {0, MakeFloat(1.0f), MakeDouble(1.5), VT_R4, "1.5", "     1.500"},
      {0, MakeDate(1.0), MakeDouble(2.5), VT_DATE, "1900-01-01 12:00:00", "     2.500"},
      {0, MakeText("old"), MakeDouble(3.25), VT_BSTR, "3.25", "     3.250"},
      {0, MakeLong(1), MakeText("4.5"), VT_I4, "4", "     4.500"},
      // The item's type cannot hold it, or the item has none yet: the number as a double.
      {0, i2, MakeDouble(1e6), VT_R8, "1000000", "1000000.000"},
      {0, VARIANT{}, MakeLong(4), VT_R8, "4", "     4.000"},
      // Text items: the written text goes to the buffer, the value keeps its type.
      {50, MakeText("x"), MakeText("abc"), VT_BSTR, "abc", "abc"},
      {50, MakeDouble(0.0), MakeDouble(12.5), VT_R8, "12.5", "12.5"},
      {50, MakeText("x"), MakeDouble(12.5), VT_BSTR, "12.5", "12.5"},
      // A text the item's type cannot hold replaces the value as it was written.
      {50, MakeDouble(0.0), MakeText("abc"), VT_BSTR, "abc", "abc"},
      {50, VARIANT{}, MakeLong(9), VT_I4, "9", "9"},
  };
  // Each case uses a fresh item, and storedText also serves as the failure label.
  for (const Case& c : cases) {
    ProbeItem item;
    item.responseCode = c.responseCode;
    item.SetValue(c.held);
    ASSERT_EQ(item.SubmitClientWrite(c.written), S_OK) << c.storedText;
    const VARIANT stored = item.Value();
    EXPECT_EQ(stored.vt, c.storedType) << c.storedText;
    VARIANT text;
    // The stored value is compared as text, so one column covers every VARTYPE.
    ASSERT_EQ(VariantChangeType(&text, &stored, 0, VT_BSTR), S_OK);
    EXPECT_EQ(text.bstrVal, c.storedText);
    EXPECT_EQ(item.WriteBuffer(), c.buffer) << c.storedText;
    EXPECT_TRUE(item.WritePending());
  }
}

// A writer thread submits 1111.5 and -2.25 in turn while this thread takes. Every taken text must
// be one of the two whole buffers and never a mix of them.
TEST(TagItem, polling_thread_never_takes_a_half_written_value) {
  ProbeItem item;
  item.SetValueNumber(0.0);
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; i < 20000 && !stop; ++i) item.SubmitClientWrite(MakeDouble(i % 2 ? 1111.5 : -2.25));
  });
  // taken only counts; an empty Take means nothing was pending at that moment.
  int taken = 0;
  for (int i = 0; i < 20000; ++i) {
    const std::string text = item.Take();
    if (text.empty()) continue;
    ++taken;
    ASSERT_TRUE(text == "  1111.500" || text == "    -2.250") << text;
  }
  // Once the writer has stopped, any write still pending must match the held value, which shows
  // that the buffer and the value changed together.
  stop = true;
  writer.join();
  const std::string last = item.Take();
  if (!last.empty()) {
    EXPECT_EQ(ParseLeadingDouble(last), item.ValueNumber());
  }
}

}  // namespace
}  // namespace talvern::server
