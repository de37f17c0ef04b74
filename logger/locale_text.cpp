/*
 * Turns dates, times and values into text in the system locale for the logger's lists and log
 * lines. Number layout is left to ValueText and PadValueText, which get the locale's separators
 * from here.
 */
#include "logger/locale_text.h"

#include <QLocale>

#include "logger/log_format.h"

namespace talvern::logger {

namespace {
QString TimeFormat() {
  QString format = QLocale::system().timeFormat(QLocale::LongFormat);
  // In Qt's format strings 't' is the time zone, so removing every 't' leaves the bare time, and
  // trimming drops a blank left at either end.
  format.remove(QLatin1Char('t'));
  return format.trimmed();
}

bool IsNumber(platform::VARTYPE vt) {
  using namespace platform;
  switch (vt) {
    case VT_I1: case VT_UI1: case VT_I2: case VT_UI2: case VT_I4: case VT_UI4: case VT_R4: case VT_R8:
      return true;
    default:
      return false;
  }
}
}  // namespace

std::string TimeText(const QDateTime& when) { return QLocale::system().toString(when.time(), TimeFormat()).toStdString(); }

std::string NowText(const QDateTime& when) {
  const QLocale locale = QLocale::system();
  return (locale.toString(when.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
          locale.toString(when.time(), TimeFormat()))
      .toStdString();
}

double SecondsSinceMidnight(const QDateTime& when) { return when.time().msecsSinceStartOfDay() / 1000.0; }

std::string VariantText(const platform::VARIANT& value) {
  platform::VARIANT text;
  // A value that cannot become text shows as an empty string.
  if (platform::FAILED(platform::VariantChangeType(&text, &value, 0, platform::VT_BSTR))) return {};
  // Non-numeric types keep the converted text unchanged; only the listed number types have their
  // '.' swapped, so 1.5 reads 1,5 where the locale's decimal point is a comma.
  if (!IsNumber(value.vt)) return text.bstrVal;
  QString s = QString::fromStdString(text.bstrVal);
  s.replace(QLatin1Char('.'), QLocale::system().decimalPoint());
  return s.toStdString();
}

std::string LogValueText(const platform::VARIANT& value) {
  platform::VARIANT number;
  // An empty value (a failed read) shows as no number rather than as a made-up zero.
  if (value.vt != platform::VT_EMPTY &&
      platform::SUCCEEDED(platform::VariantChangeType(&number, &value, 0, platform::VT_R8))) {
    const QLocale locale = QLocale::system();
    return ValueText(number.dblVal, locale.decimalPoint().toStdString(), locale.groupSeparator().toStdString());
  }
  // Anything that is not a number is padded like one; an empty text grows by two blanks three
  // times, to six blanks.
  return PadValueText(VariantText(value));
}

}  // namespace talvern::logger
