#pragma once
// The rows the item list panel shows for one item definition.
#include <string>
#include <utility>
#include <vector>

#include "config/store/alarm_field.h"

namespace talvern::setbench {

struct ItemListRows {
  std::vector<std::pair<std::string, std::string>> rows;  // name, value
  bool hasAlarmRow = false;
  std::string alarmField;     // the sixth field, empty without one
  bool alarmsEnabled = true;  // the "Alarms" button
  int fieldCount = 0;
};

// `signalConditioner`: the item's path names a signal conditioner.
ItemListRows MakeItemListRows(const std::string& definition, bool signalConditioner);

// The rows after `build` was written: the "Alarms" row added, or set to "Configured" or "None", and
// the stored field and field count those of the definition as now stored.
void RecordAlarmWrite(ItemListRows& list, const AlarmFieldBuild& build);

}  // namespace talvern::setbench
