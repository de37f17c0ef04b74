#include "platform/registry/hive.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

namespace talvern::platform::detail {
namespace {

constexpr int kBusyTimeoutMs = 10'000;
constexpr int kSchemaVersion = 1;

// Key 1 is the root of the hive. AUTOINCREMENT keeps ids of deleted keys from being given to new
// ones, so a handle on a deleted key can never reach a stranger. `fold` is the name in upper case
// (ASCII), the form names compare and sort by.
constexpr const char* kSchema = R"(
CREATE TABLE IF NOT EXISTS keys(
  id INTEGER PRIMARY KEY AUTOINCREMENT, parent INTEGER NOT NULL,
  name TEXT NOT NULL, fold TEXT NOT NULL, class TEXT NOT NULL DEFAULT '');
CREATE UNIQUE INDEX IF NOT EXISTS keys_by_name ON keys(parent, fold);
CREATE TABLE IF NOT EXISTS vals(
  id INTEGER PRIMARY KEY AUTOINCREMENT, key INTEGER NOT NULL,
  name TEXT NOT NULL, fold TEXT NOT NULL, type INTEGER NOT NULL, data BLOB NOT NULL);
CREATE UNIQUE INDEX IF NOT EXISTS vals_by_name ON vals(key, fold);
CREATE INDEX IF NOT EXISTS vals_in_order ON vals(key, id);
CREATE TABLE IF NOT EXISTS grants(key INTEGER NOT NULL, grp TEXT NOT NULL, PRIMARY KEY(key, grp));
INSERT OR IGNORE INTO keys(id, parent, name, fold, class) VALUES(1, 0, '', '', '');
PRAGMA user_version = 1;
)";

bool PathWritable(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return false;
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return false;
  return access(path.c_str(), W_OK) == 0;
}

std::string FolderOf(const std::string& path) {
  std::filesystem::path folder = std::filesystem::path(path).parent_path();
  return folder.empty() ? std::string(".") : folder.string();
}

}  // namespace

Hive::~Hive() { Drop(true); }

void Hive::Drop(bool close) {
  if (close) {
    for (auto& entry : statements_) sqlite3_finalize(entry.second);
    if (db_) sqlite3_close(db_);
  }
  statements_.clear();
  db_ = nullptr;
  dbWritable_ = false;
}

bool Hive::Writable() const {
  std::error_code ec;
  if (std::filesystem::exists(path_, ec)) return PathWritable(path_) && PathWritable(FolderOf(path_));
  // Not created yet: the nearest existing folder decides whether we may create it.
  std::filesystem::path folder = std::filesystem::path(FolderOf(path_));
  while (!folder.empty() && !std::filesystem::exists(folder, ec)) {
    if (folder == folder.parent_path()) return false;
    folder = folder.parent_path();
  }
  return PathWritable(folder.empty() ? "." : folder.string());
}

LSTATUS Hive::Connect(bool forWrite) {
  if (db_ && pid_ != getpid()) Drop(false);  // inherited through fork: leave it to the parent
  if (db_ && (dbWritable_ || !forWrite)) return ERROR_SUCCESS;
  if (db_) Drop(true);

  std::error_code ec;
  const bool exists = std::filesystem::exists(path_, ec);
  if (!exists && !forWrite) return ERROR_FILE_NOT_FOUND;
  if (!exists) {
    std::filesystem::create_directories(FolderOf(path_), ec);
    if (ec) return ERROR_ACCESS_DENIED;
  }
  const bool openWritable = forWrite || access(path_.c_str(), W_OK) == 0;
  const int flags = openWritable ? (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) : SQLITE_OPEN_READONLY;
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path_.c_str(), &db, flags | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_close(db);
    return FromSqlite(rc, forWrite);
  }
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  // A rollback journal rather than WAL: a hive shared by several users through its group needs
  // no -shm file whose owner would lock the others out, and readers without write access work.
  sqlite3_exec(db, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
  db_ = db;
  dbWritable_ = openWritable;
  pid_ = getpid();
  const LSTATUS status = openWritable ? CreateSchema() : CheckSchema();
  if (status != ERROR_SUCCESS) Drop(true);
  return status;
}

int Hive::SchemaVersion() {
  sqlite3_stmt* stmt = Statement("PRAGMA user_version");
  if (!stmt) return -1;
  const int rc = sqlite3_step(stmt);
  const int version = rc == SQLITE_ROW ? sqlite3_column_int(stmt, 0) : -1;
  sqlite3_reset(stmt);
  return version;
}

LSTATUS Hive::CheckSchema() {
  const int version = SchemaVersion();
  if (version == 0) return ERROR_FILE_NOT_FOUND;  // created by someone, never written: empty
  return version == kSchemaVersion ? ERROR_SUCCESS : ERROR_BADDB;
}

LSTATUS Hive::CreateSchema() {
  const int version = SchemaVersion();
  if (version == kSchemaVersion) return ERROR_SUCCESS;
  if (version < 0 || version > kSchemaVersion) return ERROR_BADDB;
  int rc = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_exec(db_, kSchema, nullptr, nullptr, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return FromSqlite(rc, true);
  }
  return ERROR_SUCCESS;
}

sqlite3_stmt* Hive::Statement(const char* sql) {
  auto found = statements_.find(sql);
  if (found != statements_.end()) return found->second;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return nullptr;
  }
  statements_.emplace(sql, stmt);
  return stmt;
}

std::shared_ptr<Hive> HiveAt(const std::string& path) {
  static std::mutex guard;
  static auto* hives = new std::map<std::string, std::shared_ptr<Hive>>();  // lives to the end
  std::lock_guard<std::mutex> lock(guard);
  auto& hive = (*hives)[path];
  if (!hive) hive = std::make_shared<Hive>(path);
  return hive;
}

LSTATUS FromSqlite(int rc, bool writing) {
  switch (rc & 0xff) {
    case SQLITE_OK:
    case SQLITE_DONE:
    case SQLITE_ROW:
      return ERROR_SUCCESS;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
    case SQLITE_CANTOPEN:
      return ERROR_ACCESS_DENIED;
    case SQLITE_NOMEM:
      return ERROR_OUTOFMEMORY;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_ERROR:  // e.g. a file with foreign tables
      return ERROR_BADDB;
    default:  // busy past the time-out, disk full, I/O errors
      return writing ? ERROR_CANTWRITE : ERROR_CANTREAD;
  }
}

}  // namespace talvern::platform::detail
