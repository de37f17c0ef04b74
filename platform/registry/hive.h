#pragma once
// One SQLite file holding one root of the registry. Internal to the registry library.
#include <sqlite3.h>
#include <sys/types.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/registry/registry.h"

namespace talvern::platform::detail {

// Every connection is shared by all handles of its hive in this process and serialized by `mutex`.
// The hive owns the connection and its prepared statements.
class Hive {
 public:
  // personal: a user's own hive, created readable by that user alone.
  Hive(std::string path, bool personal) : path_(std::move(path)), personal_(personal) {}
  ~Hive();
  Hive(const Hive&) = delete;
  Hive& operator=(const Hive&) = delete;

  const std::string& path() const { return path_; }

  // Whether this process may write the hive (or create it). Besides access(), a file or folder
  // without any write bit counts as read-only even for root, so a read-only hive stays read-only.
  bool Writable() const;

  // Makes the connection ready: for writing it creates the folder and file when missing. Gives
  // ERROR_FILE_NOT_FOUND when reading a hive that does not exist yet (an empty registry).
  LSTATUS Connect(bool forWrite);

  // Checks the hive file as a whole (also pages no call has read yet); why it fails goes to *why.
  LSTATUS Verify(std::string* why);

  sqlite3* db() const { return db_; }
  bool dbWritable() const { return dbWritable_; }
  sqlite3_stmt* Statement(const char* sql);  // cached per connection; null on failure

  std::recursive_mutex mutex;  // guards everything below and the connection
  // The thread holding an open batch, its nesting depth and whether any level asked to undo.
  std::thread::id batchOwner;
  int batchDepth = 0;
  bool batchFailed = false;
  bool batchReadOnly = false;

 private:
  void Drop(bool close);
  LSTATUS CheckFile(bool* exists, std::string* why) const;
  LSTATUS CreateFile();
  struct SchemaState {
    int version = -1;  // -1 when unreadable
    int tables = 0;
  };
  SchemaState ReadSchemaState();
  LSTATUS StatusOf(const SchemaState& state);
  LSTATUS CreateSchema();
  LSTATUS CheckSchema();

  std::string path_;
  bool personal_;
  std::string problem_;  // why the last Connect failed, when the store said more than a number
  sqlite3* db_ = nullptr;
  bool dbWritable_ = false;
  pid_t pid_ = 0;  // a forked child must not use its parent's connection
  std::map<const char*, sqlite3_stmt*> statements_;
};

// The hive at `path`, one object per path and process.
std::shared_ptr<Hive> HiveAt(const std::string& path, bool personal = false);

// SQLite's rollback journal beside the hive. It is kept (truncated, never deleted), so writers
// that share the hive need no right to its folder.
std::string JournalOf(const std::string& hivePath);

// Win32 number for an SQLite result.
LSTATUS FromSqlite(int rc, bool writing);

}  // namespace talvern::platform::detail
