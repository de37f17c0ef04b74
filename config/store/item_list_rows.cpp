/*
 * Splits an item definition at each "~" into the item list panel's named rows, one per field up to
 * five. It decides from the response code whether the Alarms button is enabled, and keeps a sixth
 * field as the alarm field. RecordAlarmWrite later brings that row, field and count in line with a
 * written alarm field.
 */
#include "config/store/item_list_rows.h"

#include <array>
#include <cstdlib>

namespace talvern::setbench {

ItemListRows MakeItemListRows(const std::string& definition, bool signalConditioner) {
  static constexpr std::array<const char*, 5> kNames{"Request String", "Response Code", "Device Type", "Suspended",
                                                      "Read/Write"};
  ItemListRows list;
  std::vector<std::string> fields;
  // Every tilde yields a field: "" gives one empty field and "A~" gives "A" and an empty one,
  // while npos in substr takes the rest.
  for (std::size_t from = 0;;) {
    const std::size_t tilde = definition.find('~', from);
    fields.push_back(definition.substr(from, tilde - from));
    if (tilde == std::string::npos) break;
    from = tilde + 1;
  }
  list.fieldCount = static_cast<int>(fields.size());
  for (std::size_t i = 0; i < fields.size() && i < kNames.size(); ++i) {
    std::string value = fields[i];
    if (i == 0 && !value.empty() && value.back() == '\r') value.pop_back();
    list.rows.emplace_back(kNames[i], value);
    if (i == 1) {
      const long code = std::atol(value.c_str());
      // Code 12 enables the button, and 20 disables it unless the item is a signal conditioner's.
      // A non-numeric code reads as 0 and enables it.
      list.alarmsEnabled = code == 0 || code == 53 || (code >= 10 && code <= 14);
      if (signalConditioner && ((code >= 20 && code <= 39) || (code >= 56 && code <= 60))) list.alarmsEnabled = true;
    }
  }
  if (fields.size() >= 6) {
    list.rows.emplace_back("Alarms", "Configured");
    list.hasAlarmRow = true;
    list.alarmField = fields[5];
  }
  return list;
}

void RecordAlarmWrite(ItemListRows& list, const AlarmFieldBuild& build) {
  if (list.hasAlarmRow) {
    // The Alarms row is the last row because MakeItemListRows appends it after the named ones.
    list.rows.back().second = build.field.empty() ? "None" : "Configured";
  } else if (!build.field.empty()) {
    list.rows.emplace_back("Alarms", "Configured");
    list.hasAlarmRow = true;
  }
  // A written field is the sixth whatever the definition had: it was padded to it.
  if (!build.field.empty()) list.fieldCount = 6;
  list.alarmField = build.unpadded;
}

}  // namespace talvern::setbench
