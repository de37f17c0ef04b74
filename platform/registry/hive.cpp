#include "platform/registry/hive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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

std::string JournalOf(const std::string& hivePath) { return hivePath + "-journal"; }

Hive::~Hive() { Drop(true); }

// A hive is only ever a plain file: a link could point root's next write at any file, and a
// folder or device is no store at all.
LSTATUS Hive::CheckFile(bool* exists, std::string* why) const {
  struct stat st {};
  *exists = false;
  if (lstat(path_.c_str(), &st) != 0) return ERROR_SUCCESS;  // missing (or unreachable): empty
  *exists = true;
  if (S_ISLNK(st.st_mode)) {
    *why = "is a symbolic link; the store is never opened through a link";
    return ERROR_ACCESS_DENIED;
  }
  if (!S_ISREG(st.st_mode)) {
    *why = S_ISDIR(st.st_mode) ? "is a folder, not a registry store" : "is not a plain file";
    return ERROR_BADDB;
  }
  const std::string journal = JournalOf(path_);
  if (lstat(journal.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    *why = "has a journal (" + journal + ") that is a link or not a plain file";
    return ERROR_ACCESS_DENIED;
  }
  return ERROR_SUCCESS;
}

LSTATUS Hive::CreateFile() {
  const std::filesystem::path folder(FolderOf(path_));
  std::error_code ec;
  if (!std::filesystem::exists(folder, ec)) {
    if (folder.has_parent_path()) std::filesystem::create_directories(folder.parent_path(), ec);
    // A user's own folder is private; the machine's is readable by the users it serves.
    if (mkdir(folder.c_str(), personal_ ? 0700 : 0755) != 0 && errno != EEXIST) return ERROR_ACCESS_DENIED;
  }
  const int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, personal_ ? 0600 : 0644);
  if (fd < 0 && errno != EEXIST) return ERROR_ACCESS_DENIED;
  if (fd >= 0) close(fd);
  return ERROR_SUCCESS;
}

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
  if (std::filesystem::exists(path_, ec)) {
    // A writer needs the folder only to make the journal; once it is there, the file's rights do.
    const std::string journal = JournalOf(path_);
    struct stat st {};
    const bool journalReady = lstat(journal.c_str(), &st) == 0 && S_ISREG(st.st_mode) && PathWritable(journal);
    return PathWritable(path_) && (journalReady || PathWritable(FolderOf(path_)));
  }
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

  bool exists = false;
  problem_.clear();
  LSTATUS status = CheckFile(&exists, &problem_);
  if (status != ERROR_SUCCESS) return status;
  if (!exists && !forWrite) return ERROR_FILE_NOT_FOUND;
  if (!exists && (status = CreateFile()) != ERROR_SUCCESS) {
    problem_ = "cannot be created";
    return status;
  }
  const bool openWritable = forWrite || access(path_.c_str(), W_OK) == 0;
  const int flags = openWritable ? (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) : SQLITE_OPEN_READONLY;
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path_.c_str(), &db, flags | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW, nullptr);
  if (rc != SQLITE_OK) {
    problem_ = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close(db);
    return FromSqlite(rc, forWrite);
  }
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  // A rollback journal rather than WAL: a hive shared by several users through its group needs
  // no -shm file whose owner would lock the others out, and readers without write access work.
  // The journal is truncated rather than deleted, so sharing writers need no right to the folder.
  sqlite3_exec(db, "PRAGMA journal_mode=TRUNCATE", nullptr, nullptr, nullptr);
  sqlite3_exec(db, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
  db_ = db;
  dbWritable_ = openWritable;
  pid_ = getpid();
  status = openWritable ? CreateSchema() : CheckSchema();
  if (status != ERROR_SUCCESS) {
    if (problem_.empty()) problem_ = sqlite3_errmsg(db_);
    Drop(true);
  }
  return status;
}

LSTATUS Hive::Verify(std::string* why) {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  if (batchDepth == 0 && db_ && pid_ == getpid()) Drop(true);  // look at the file as it is now
  const LSTATUS status = Connect(false);
  if (status == ERROR_FILE_NOT_FOUND) return status;
  if (status != ERROR_SUCCESS) {
    *why = problem_;
    return status;
  }
  sqlite3_stmt* stmt = Statement("PRAGMA quick_check(1)");
  if (!stmt) {
    *why = sqlite3_errmsg(db_);
    return FromSqlite(sqlite3_errcode(db_), false);
  }
  const int rc = sqlite3_step(stmt);
  std::string result;
  if (rc == SQLITE_ROW) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    result = text ? text : "";
  } else {
    result = sqlite3_errmsg(db_);
  }
  sqlite3_reset(stmt);
  if (rc == SQLITE_ROW && result == "ok") return ERROR_SUCCESS;
  *why = "is damaged: " + result;
  return rc == SQLITE_ROW ? ERROR_BADDB : FromSqlite(rc, false);
}

Hive::SchemaState Hive::ReadSchemaState() {
  // One statement, so one snapshot: read apart, a second process creating the same fresh hive
  // could commit in between, and its tables would pass for another program's.
  sqlite3_stmt* stmt =
      Statement("SELECT (SELECT user_version FROM pragma_user_version), (SELECT count(*) FROM sqlite_master)");
  SchemaState state;
  if (stmt && sqlite3_step(stmt) == SQLITE_ROW) {
    state.version = sqlite3_column_int(stmt, 0);
    state.tables = sqlite3_column_int(stmt, 1);
  }
  if (stmt) sqlite3_reset(stmt);
  return state;
}

// Another program's database is never taken over: adding our tables to it would damage it.
LSTATUS Hive::StatusOf(const SchemaState& state) {
  if (state.version < 0) return ERROR_BADDB;
  if (state.version == 0 && state.tables != 0) {
    problem_ = "is an SQLite database of another program, not a registry store";
    return ERROR_BADDB;
  }
  if (state.version > kSchemaVersion) {
    problem_ = "is not a registry store of this version";
    return ERROR_BADDB;
  }
  return ERROR_SUCCESS;
}

LSTATUS Hive::CheckSchema() {
  const SchemaState state = ReadSchemaState();
  if (const LSTATUS status = StatusOf(state); status != ERROR_SUCCESS) return status;
  if (state.version == 0) return ERROR_FILE_NOT_FOUND;  // never written: empty
  if (state.version != kSchemaVersion) problem_ = "is not a registry store of this version";
  return state.version == kSchemaVersion ? ERROR_SUCCESS : ERROR_BADDB;
}

LSTATUS Hive::CreateSchema() {
  if (ReadSchemaState().version == kSchemaVersion) return ERROR_SUCCESS;
  // Looked at again under the write lock: another process may have made the store meanwhile.
  int rc = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return FromSqlite(rc, true);
  const SchemaState state = ReadSchemaState();
  LSTATUS status = StatusOf(state);
  if (status == ERROR_SUCCESS && state.version != kSchemaVersion)
    rc = sqlite3_exec(db_, kSchema, nullptr, nullptr, nullptr);
  if (status == ERROR_SUCCESS && rc == SQLITE_OK) rc = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
  if (status == ERROR_SUCCESS && rc != SQLITE_OK) status = FromSqlite(rc, true);
  if (status != ERROR_SUCCESS) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  return status;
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

std::shared_ptr<Hive> HiveAt(const std::string& path, bool personal) {
  static std::mutex guard;
  static auto* hives = new std::map<std::string, std::shared_ptr<Hive>>();  // lives to the end
  std::lock_guard<std::mutex> lock(guard);
  auto& hive = (*hives)[path];
  if (!hive) hive = std::make_shared<Hive>(path, personal);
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
