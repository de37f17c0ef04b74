#pragma once
// A failure raised inside the data logger's own code, caught by the handler that started the work
// (a timer tick, a click, a menu command). It never leaves the user-interface thread.
#include <cerrno>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace talvern::logger {

// It also carries the system's last error code (errno) as it stood where the failure was raised,
// before any later call could change it.
class LoggerError : public std::runtime_error {
 public:
  LoggerError(std::int32_t number, const std::string& description, int lastError = errno)
      : std::runtime_error(description), number_(number), lastError_(lastError) {}
  std::int32_t number() const { return number_; }
  int lastError() const { return lastError_; }

 private:
  std::int32_t number_;
  int lastError_;
};

// The failure numbers the data logger raises, with the texts its message boxes show.
inline constexpr std::int32_t kErrSubscript = 9;        // an index beyond a table
inline constexpr std::int32_t kErrKitMissing = 53;      // the kit library cannot be loaded
inline constexpr std::int32_t kErrNoObject = 91;        // no connection object yet
inline constexpr std::int32_t kErrEntryMissing = 453;   // a kit function is missing

inline LoggerError SubscriptOutOfRange() { return LoggerError(kErrSubscript, "Subscript out of range"); }
inline LoggerError NoConnectionObject() {
  return LoggerError(kErrNoObject, "Object variable or With block variable not set");
}

}  // namespace talvern::logger
