// The registry calls over the hives. Each call is one SQLite transaction (a savepoint inside a
// batch) on the hive's shared connection, taken under the hive's mutex, so handles may be used from
// any thread and a process killed mid-write leaves the hive as it was before the call.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <vector>

#include "platform/registry/hive.h"
#include "platform/registry/registry.h"

namespace talvern::platform {

struct RegistryKey {
  enum class Root { kNone, kMachine, kUser, kClasses };
  Root root = Root::kNone;
  std::shared_ptr<detail::Hive> hive;  // of an opened key
  std::int64_t id = 0;                 // row of an opened key
  bool writable = false;               // opened with rights beyond reading

  // Where the last enumeration of this handle stood, so that asking for the same or the next
  // index goes on from that row instead of counting rows from the first. Valid only while the
  // hive is unchanged (the stamps) and only under the hive's mutex.
  struct Cursor {
    const sqlite3* db = nullptr;
    unsigned dataVersion = 0;
    sqlite3_int64 ownChanges = -1;
    DWORD index = 0;
    std::int64_t id = 0;   // of the value at `index`
    std::string fold;      // of the subkey at `index`
  };
  Cursor values, subkeys;
};

namespace {

using detail::Hive;

RegistryKey machineRoot{RegistryKey::Root::kMachine, nullptr, 0, false, {}, {}};
RegistryKey userRoot{RegistryKey::Root::kUser, nullptr, 0, false, {}, {}};
RegistryKey classesRoot{RegistryKey::Root::kClasses, nullptr, 0, false, {}, {}};

constexpr std::int64_t kRootId = 1;
constexpr REGSAM kReadRights = KEY_READ;

// Internal only: unwinds a call to its entry point, where it becomes the call's result.
struct Failure {
  LSTATUS status;
};
[[noreturn]] void Fail(LSTATUS status) { throw Failure{status}; }

template <class Body>
LSTATUS Guarded(Body&& body) noexcept {
  try {
    return body();
  } catch (const Failure& failure) {
    return failure.status;
  } catch (const std::bad_alloc&) {
    return ERROR_OUTOFMEMORY;
  } catch (...) {
    return ERROR_BADDB;
  }
}

std::string EnvOr(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return value && *value ? std::string(value) : fallback;
}

std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  if (home && *home) return home;
  const passwd* user = getpwuid(getuid());
  return user && user->pw_dir ? user->pw_dir : "/";
}

std::string MachineHivePath() { return EnvOr("TALVERN_MACHINE_HIVE", "/var/lib/talvern/machine.hive"); }

std::string UserHivePath() {
  const std::string config = EnvOr("XDG_CONFIG_HOME", HomeFolder() + "/.config");
  return EnvOr("TALVERN_USER_HIVE", config + "/talvern/user.hive");
}

std::string Fold(std::string_view name) {
  std::string folded(name);
  for (char& c : folded)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return folded;
}

// Key paths separate names with '\'; empty parts (a doubled or trailing '\') are ignored.
std::vector<std::string> SplitPath(std::string_view path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('\\', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) parts.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

bool WantsWrite(REGSAM access) { return (access & ~kReadRights) != 0; }

// The registry's own limits on names. Beyond them, and with a line break or a zero inside, a name
// could be stored but not written to a .reg file and read back, so it is refused when written.
constexpr std::size_t kMaxKeyNameChars = 255;
constexpr std::size_t kMaxValueNameChars = 16383;
constexpr std::size_t kMaxClassChars = 16383;

bool StorableName(std::string_view name, std::size_t limit) {
  return name.size() <= limit && name.find_first_of(std::string_view("\0\r\n", 3)) == std::string_view::npos;
}

// One call's transaction on a hive, holding the hive's mutex for its lifetime.
class Transaction {
 public:
  Transaction(Hive& hive, bool write) : hive_(hive), lock_(hive.mutex), write_(write) {
    if (hive.batchDepth > 0) {  // only the batch's own thread can hold the mutex then
      inBatch_ = true;
      if (!write) return;  // the batch's transaction holds the reads together; nothing to undo
      if (!hive.dbWritable()) Fail(ERROR_ACCESS_DENIED);  // a read batch on a read-only hive
      Exec("SAVEPOINT call");
      open_ = true;
      return;
    }
    const LSTATUS status = hive.Connect(write);
    if (status == ERROR_FILE_NOT_FOUND && !write) {
      missing_ = true;
      return;
    }
    if (status != ERROR_SUCCESS) Fail(status);
    Exec(write ? "BEGIN IMMEDIATE" : "BEGIN");
    open_ = true;
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction() {
    if (!open_) return;
    if (inBatch_) {
      Step("ROLLBACK TO call");
      Step("RELEASE call");
    } else {
      Step("ROLLBACK");
    }
  }

  // The hive file does not exist: a read sees an empty registry.
  bool missing() const { return missing_; }
  Hive& hive() { return hive_; }
  bool writing() const { return write_; }

  void Commit() {
    if (!open_) return;
    const int rc = Step(inBatch_ ? "RELEASE call" : "COMMIT");
    if (rc != SQLITE_OK) Fail(detail::FromSqlite(rc, true));  // the destructor rolls back
    open_ = false;
  }

  // A read's transaction ends here rather than at the destructor's rollback.
  void End() {
    if (open_ && !write_) Commit();
  }

 private:
  // Transaction control through kept statements: preparing them for every call cost more than
  // the call's own work.
  int Step(const char* sql) {
    sqlite3_stmt* stmt = hive_.Statement(sql);
    if (!stmt) return sqlite3_errcode(hive_.db());
    int rc = sqlite3_step(stmt);
    sqlite3_reset(stmt);
    return rc == SQLITE_DONE || rc == SQLITE_ROW ? SQLITE_OK : rc;
  }
  void Exec(const char* sql) {
    const int rc = Step(sql);
    if (rc != SQLITE_OK) Fail(detail::FromSqlite(rc, write_));
  }

  Hive& hive_;
  std::lock_guard<std::recursive_mutex> lock_;
  bool write_;
  bool missing_ = false;
  bool inBatch_ = false;
  bool open_ = false;
};

// One cached statement, reset when the query goes.
class Query {
 public:
  Query(Transaction& txn, const char* sql) : txn_(txn), stmt_(txn.hive().Statement(sql)) {
    if (!stmt_) Fail(detail::FromSqlite(sqlite3_errcode(txn.hive().db()), txn.writing()));
  }
  Query(const Query&) = delete;
  Query& operator=(const Query&) = delete;
  ~Query() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
  Query& Bind(int index, std::int64_t number) {
    sqlite3_bind_int64(stmt_, index, number);
    return *this;
  }
  Query& Bind(int index, std::string_view text) {
    sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Query& BindBlob(int index, const BYTE* data, DWORD size) {
    // A null pointer would store NULL; an empty value is a zero-length blob.
    if (size == 0) sqlite3_bind_zeroblob(stmt_, index, 0);
    else sqlite3_bind_blob(stmt_, index, data, static_cast<int>(size), SQLITE_TRANSIENT);
    return *this;
  }
  bool Row() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc != SQLITE_DONE) Fail(detail::FromSqlite(rc, txn_.writing()));
    return false;
  }
  void Run() { Row(); }
  std::int64_t Int(int column) { return sqlite3_column_int64(stmt_, column); }
  std::string Text(int column) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    return text ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column))) : std::string();
  }
  std::string Blob(int column) {
    const void* data = sqlite3_column_blob(stmt_, column);
    const int size = sqlite3_column_bytes(stmt_, column);
    return data ? std::string(static_cast<const char*>(data), static_cast<std::size_t>(size)) : std::string();
  }
  int Changes() { return sqlite3_changes(txn_.hive().db()); }

 private:
  Transaction& txn_;
  sqlite3_stmt* stmt_;
};

// Where a handle points: its hive, the key it starts from and, for the classes view, the path
// from the machine root to Software\Classes.
struct Place {
  std::shared_ptr<Hive> hive;
  const RegistryKey* handle = nullptr;  // null for a predefined root
  std::vector<std::string> prefix;
};

Place Locate(HKEY key) {
  if (!key) Fail(ERROR_INVALID_HANDLE);
  switch (key->root) {
    case RegistryKey::Root::kMachine:
      return {detail::HiveAt(MachineHivePath()), nullptr, {}};
    case RegistryKey::Root::kUser:
      return {detail::HiveAt(UserHivePath(), true), nullptr, {}};
    case RegistryKey::Root::kClasses:
      return {detail::HiveAt(MachineHivePath()), nullptr, {"Software", "Classes"}};
    case RegistryKey::Root::kNone:
      break;
  }
  if (!key->hive) Fail(ERROR_INVALID_HANDLE);
  return {key->hive, key, {}};
}

std::int64_t Child(Transaction& txn, std::int64_t parent, const std::string& name) {
  Query q(txn, "SELECT id FROM keys WHERE parent = ? AND fold = ?");
  q.Bind(1, parent).Bind(2, Fold(name));
  return q.Row() ? q.Int(0) : 0;
}

std::int64_t Find(Transaction& txn, std::int64_t start, const std::vector<std::string>& path) {
  std::int64_t id = start;
  for (const std::string& name : path) {
    id = Child(txn, id, name);
    if (!id) return 0;
  }
  return id;
}

// The key a handle stands for; 0 when a predefined view's base is missing. A handle whose key
// was deleted meanwhile fails the call.
std::int64_t StartOf(Transaction& txn, const Place& place) {
  if (!place.handle) return Find(txn, kRootId, place.prefix);
  Query q(txn, "SELECT 1 FROM keys WHERE id = ?");
  q.Bind(1, place.handle->id);
  if (!q.Row()) Fail(ERROR_KEY_DELETED);
  return place.handle->id;
}

std::int64_t FindBelow(Transaction& txn, const Place& place, std::string_view subKey) {
  const std::int64_t start = StartOf(txn, place);
  return start ? Find(txn, start, SplitPath(subKey)) : 0;
}

std::int64_t CreatePath(Transaction& txn, std::int64_t start, const std::vector<std::string>& path,
                        std::string_view keyClass, bool* created) {
  std::int64_t id = start;
  *created = false;
  for (const std::string& name : path) {
    const std::int64_t existing = Child(txn, id, name);
    if (existing) {
      id = existing;
      continue;
    }
    if (!StorableName(name, kMaxKeyNameChars) || !StorableName(keyClass, kMaxClassChars))
      Fail(ERROR_INVALID_PARAMETER);
    Query q(txn, "INSERT INTO keys(parent, name, fold, class) VALUES(?, ?, ?, ?)");
    q.Bind(1, id).Bind(2, name).Bind(3, Fold(name)).Bind(4, keyClass);
    q.Run();
    id = sqlite3_last_insert_rowid(txn.hive().db());
    *created = true;
  }
  return id;
}

void RequireWritableHive(const Place& place) {
  Hive& hive = *place.hive;
  {
    // Inside this thread's own write batch the hive was found writable when the batch began; the
    // file checks would cost more than the call.
    std::lock_guard<std::recursive_mutex> lock(hive.mutex);
    if (hive.batchDepth > 0 && !hive.batchReadOnly && hive.batchOwner == std::this_thread::get_id()) return;
  }
  if (!hive.Writable()) Fail(ERROR_ACCESS_DENIED);
}

// Changing a key's values needs a handle opened for writing (the roots always are) on a hive
// this process may write.
void RequireValueWrite(const Place& place) {
  if (place.handle && !place.handle->writable) Fail(ERROR_ACCESS_DENIED);
  RequireWritableHive(place);
}

// Reads the handle's key in a read transaction of its hive; `absent` when the hive or the key is
// missing.
template <typename Read>
LSTATUS ReadKey(const Place& place, LSTATUS absent, Read&& read) {
  Transaction txn(*place.hive, false);
  if (txn.missing()) return absent;
  const std::int64_t id = StartOf(txn, place);
  if (!id) return absent;
  return read(txn, id);
}

// Changes the key at `subKey` below the handle's key in a write transaction of its hive, kept only
// when the change succeeds; ERROR_FILE_NOT_FOUND when the key is missing.
template <typename Change>
LSTATUS ChangeKey(const Place& place, std::string_view subKey, Change&& change) {
  Transaction txn(*place.hive, true);
  const std::int64_t id = FindBelow(txn, place, subKey);
  if (!id) return ERROR_FILE_NOT_FOUND;
  const LSTATUS status = change(txn, id);
  if (status == ERROR_SUCCESS) txn.Commit();
  return status;
}

// The enumeration cursor of an opened handle (the predefined roots keep none: they are shared).
RegistryKey::Cursor* CursorOf(Transaction& txn, const Place& place, RegistryKey::Cursor RegistryKey::*which) {
  if (!place.handle || txn.missing()) return nullptr;
  return &(const_cast<RegistryKey*>(place.handle)->*which);
}

// The hive's stamps; read after the call's first read, when the transaction holds its lock.
unsigned DataVersion(Transaction& txn) {
  unsigned version = 0;
  sqlite3_file_control(txn.hive().db(), "main", SQLITE_FCNTL_DATA_VERSION, &version);
  return version;
}

// Whether `index` is the cursor's own row or the next one, with nothing changed in between (by
// this process or any other).
bool Follows(const RegistryKey::Cursor& cursor, Transaction& txn, DWORD index) {
  return cursor.db == txn.hive().db() && cursor.ownChanges == sqlite3_total_changes64(txn.hive().db()) &&
         cursor.dataVersion == DataVersion(txn) && (index == cursor.index || index == cursor.index + 1);
}

void Remember(RegistryKey::Cursor& cursor, Transaction& txn, DWORD index) {
  cursor.db = txn.hive().db();
  cursor.ownChanges = sqlite3_total_changes64(txn.hive().db());
  cursor.dataVersion = DataVersion(txn);
  cursor.index = index;
}

HKEY NewHandle(const std::shared_ptr<Hive>& hive, std::int64_t id, bool writable) {
  auto* key = new RegistryKey;
  key->hive = hive;
  key->id = id;
  key->writable = writable;
  return key;
}

void DeleteSubtree(Transaction& txn, std::int64_t id, bool keepTop) {
  static constexpr const char* kSubtree =
      "WITH RECURSIVE sub(id) AS (SELECT ?1 UNION ALL SELECT keys.id FROM keys JOIN sub ON keys.parent = sub.id) ";
  static const std::string values = std::string(kSubtree) + "DELETE FROM vals WHERE key IN (SELECT id FROM sub)";
  static const std::string grants = std::string(kSubtree) + "DELETE FROM grants WHERE key IN (SELECT id FROM sub) AND key != ?2";
  static const std::string keys = std::string(kSubtree) + "DELETE FROM keys WHERE id IN (SELECT id FROM sub) AND id != ?2";
  const std::int64_t spared = keepTop ? id : 0;
  {
    Query q(txn, values.c_str());
    q.Bind(1, id).Run();
  }
  {
    Query q(txn, grants.c_str());
    q.Bind(1, id).Bind(2, spared).Run();
  }
  Query q(txn, keys.c_str());
  q.Bind(1, id).Bind(2, spared).Run();
}

// Copies `text` into a caller's name buffer of *length characters (room for the zero included).
bool CopyName(const std::string& text, char* buffer, DWORD* length) {
  if (text.size() + 1 > *length) return false;
  std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = '\0';
  *length = static_cast<DWORD>(text.size());
  return true;
}

// Hands a value's data to the caller's buffer; false when it does not fit.
bool CopyData(const std::string& data, BYTE* buffer, DWORD* size) {
  if (!size) return true;
  const auto needed = static_cast<DWORD>(data.size());
  if (buffer && needed > *size) {
    *size = needed;
    return false;
  }
  if (buffer && needed) std::memcpy(buffer, data.data(), needed);
  *size = needed;
  return true;
}

// Opens a file for a change of its owner or mode without following a link.
int OpenNoLink(const std::string& path, int flags) { return open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, 0600); }

bool ShareFile(int fd, gid_t group, mode_t share) {
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (group != static_cast<gid_t>(-1) && fchown(fd, static_cast<uid_t>(-1), group) != 0) return false;
  return fchmod(fd, (st.st_mode & 07777) | share) == 0;
}

// The grant opens the hive file and its journal to the group (or every user) but not the folder:
// whoever may change the folder could replace the hive, e.g. with a link to a file only root may
// write. The journal is made now and kept, so the group's writers never create files there.
LSTATUS ApplyGrantToFiles(const std::string& hivePath, std::string_view groupName) {
  const std::string folder = std::filesystem::path(hivePath).parent_path().string();
  const std::string folderPath = folder.empty() ? "." : folder;
  const std::string name(groupName);
  const bool everyone = Fold(name) == "EVERYONE";
  gid_t group = static_cast<gid_t>(-1);
  if (!everyone) {
    std::vector<char> buffer(16384);
    struct group entry {};
    struct group* found = nullptr;
    if (getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
      return ERROR_NONE_MAPPED;
    group = found->gr_gid;
  }
  const mode_t share = everyone ? 0666 : 0660;
  const int hive = OpenNoLink(hivePath, O_RDONLY);
  const int journal = OpenNoLink(detail::JournalOf(hivePath), O_WRONLY | O_CREAT);
  const bool shared = ShareFile(hive, group, share) && ShareFile(journal, group, share);
  if (hive >= 0) close(hive);
  if (journal >= 0) close(journal);
  if (!shared) return ERROR_ACCESS_DENIED;
  // Earlier grants opened the folder itself; that is taken back. A sticky folder stays as it is.
  struct stat folderStat {};
  if (stat(folderPath.c_str(), &folderStat) != 0) return ERROR_ACCESS_DENIED;
  const mode_t folderMode = folderStat.st_mode & 07777;
  if ((folderMode & (S_IWGRP | S_IWOTH)) != 0 && (folderMode & S_ISVTX) == 0 &&
      chmod(folderPath.c_str(), folderMode & ~(S_IWGRP | S_IWOTH)) != 0)
    return ERROR_ACCESS_DENIED;
  return ERROR_SUCCESS;
}

}  // namespace

const HKEY HKEY_LOCAL_MACHINE = &machineRoot;
const HKEY HKEY_CURRENT_USER = &userRoot;
const HKEY HKEY_CLASSES_ROOT = &classesRoot;

LSTATUS RegCreateKeyEx(HKEY parent, std::string_view subKey, std::string_view keyClass, REGSAM access,
                       HKEY* result, DWORD* disposition) {
  return Guarded([&]() -> LSTATUS {
    if (!result) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    const Place place = Locate(parent);
    const std::vector<std::string> path = SplitPath(subKey);
    const bool wantsWrite = WantsWrite(access);
    if (!wantsWrite) {
      // An existing key opens for reading without any right to the hive.
      Transaction txn(*place.hive, false);
      const std::int64_t id = txn.missing() ? 0 : FindBelow(txn, place, subKey);
      if (id) {
        *result = NewHandle(place.hive, id, false);
        if (disposition) *disposition = REG_OPENED_EXISTING_KEY;
        return ERROR_SUCCESS;
      }
    }
    RequireWritableHive(place);
    Transaction txn(*place.hive, true);
    std::int64_t start = StartOf(txn, place);
    bool created = false;
    if (!start) start = CreatePath(txn, kRootId, place.prefix, "", &created);  // the view's own base
    const std::int64_t existing = Find(txn, start, path);
    if (!existing && place.handle && !place.handle->writable) return ERROR_ACCESS_DENIED;
    const std::int64_t id = existing ? existing : CreatePath(txn, start, path, keyClass, &created);
    txn.Commit();
    *result = NewHandle(place.hive, id, wantsWrite);
    if (disposition) *disposition = existing ? REG_OPENED_EXISTING_KEY : REG_CREATED_NEW_KEY;
    return ERROR_SUCCESS;
  });
}

LSTATUS RegOpenKeyEx(HKEY parent, std::string_view subKey, REGSAM access, HKEY* result) {
  return Guarded([&]() -> LSTATUS {
    if (!result) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    const Place place = Locate(parent);
    const bool wantsWrite = WantsWrite(access);
    std::int64_t id = 0;
    {
      Transaction txn(*place.hive, false);
      if (txn.missing()) {
        // The root of a hive not written yet exists for a writer, who creates the hive.
        if (!wantsWrite || place.handle || !place.prefix.empty() || !SplitPath(subKey).empty())
          return ERROR_FILE_NOT_FOUND;
      } else {
        id = FindBelow(txn, place, subKey);
        if (!id) return ERROR_FILE_NOT_FOUND;
      }
    }
    if (wantsWrite) RequireWritableHive(place);
    if (!id) {
      Transaction txn(*place.hive, true);  // creates the missing hive
      id = kRootId;
    }
    *result = NewHandle(place.hive, id, wantsWrite);
    return ERROR_SUCCESS;
  });
}

LSTATUS RegCloseKey(HKEY key) {
  if (!key) return ERROR_INVALID_HANDLE;
  if (key->root != RegistryKey::Root::kNone) return ERROR_SUCCESS;
  delete key;
  return ERROR_SUCCESS;
}

LSTATUS RegQueryValueEx(HKEY key, std::string_view name, DWORD* type, BYTE* data, DWORD* size) {
  return Guarded([&]() -> LSTATUS {
    if (data && !size) return ERROR_INVALID_PARAMETER;
    return ReadKey(Locate(key), ERROR_FILE_NOT_FOUND, [&](Transaction& txn, std::int64_t id) -> LSTATUS {
      Query q(txn, "SELECT type, data FROM vals WHERE key = ? AND fold = ?");
      q.Bind(1, id).Bind(2, Fold(name));
      if (!q.Row()) return ERROR_FILE_NOT_FOUND;
      if (type) *type = static_cast<DWORD>(q.Int(0));
      return CopyData(q.Blob(1), data, size) ? ERROR_SUCCESS : ERROR_MORE_DATA;
    });
  });
}

LSTATUS RegSetValueEx(HKEY key, std::string_view name, DWORD type, const BYTE* data, DWORD size) {
  return Guarded([&]() -> LSTATUS {
    if (!data && size) return ERROR_INVALID_PARAMETER;
    if (!StorableName(name, kMaxValueNameChars)) return ERROR_INVALID_PARAMETER;
    const Place place = Locate(key);
    RequireValueWrite(place);
    return ChangeKey(place, {}, [&](Transaction& txn, std::int64_t id) -> LSTATUS {
      // Overwriting keeps the value's place in the enumeration order and its first spelling.
      Query q(txn,
              "INSERT INTO vals(key, name, fold, type, data) VALUES(?, ?, ?, ?, ?) "
              "ON CONFLICT(key, fold) DO UPDATE SET type = excluded.type, data = excluded.data");
      q.Bind(1, id).Bind(2, name).Bind(3, Fold(name)).Bind(4, static_cast<std::int64_t>(type)).BindBlob(5, data, size);
      q.Run();
      return ERROR_SUCCESS;
    });
  });
}

LSTATUS RegDeleteValue(HKEY key, std::string_view name) {
  return Guarded([&]() -> LSTATUS {
    const Place place = Locate(key);
    RequireValueWrite(place);
    return ChangeKey(place, {}, [&](Transaction& txn, std::int64_t id) -> LSTATUS {
      Query q(txn, "DELETE FROM vals WHERE key = ? AND fold = ?");
      q.Bind(1, id).Bind(2, Fold(name)).Run();
      return q.Changes() == 0 ? ERROR_FILE_NOT_FOUND : ERROR_SUCCESS;
    });
  });
}

LSTATUS RegDeleteKey(HKEY parent, std::string_view subKey) {
  return Guarded([&]() -> LSTATUS {
    const Place place = Locate(parent);
    RequireWritableHive(place);
    return ChangeKey(place, subKey, [&](Transaction& txn, std::int64_t id) -> LSTATUS {
      if (id == kRootId) return ERROR_ACCESS_DENIED;
      {
        Query q(txn, "SELECT 1 FROM keys WHERE parent = ? LIMIT 1");
        q.Bind(1, id);
        if (q.Row()) return ERROR_ACCESS_DENIED;
      }
      DeleteSubtree(txn, id, false);
      return ERROR_SUCCESS;
    });
  });
}

LSTATUS RegDeleteTree(HKEY parent, std::string_view subKey) {
  return Guarded([&]() -> LSTATUS {
    const Place place = Locate(parent);
    RequireWritableHive(place);
    return ChangeKey(place, subKey, [&](Transaction& txn, std::int64_t id) -> LSTATUS {
      // Without a subkey name the key itself stays and loses its values and subkeys.
      DeleteSubtree(txn, id, SplitPath(subKey).empty());
      return ERROR_SUCCESS;
    });
  });
}

LSTATUS RegEnumValue(HKEY key, DWORD index, char* name, DWORD* nameLength, DWORD* type, BYTE* data,
                     DWORD* dataSize) {
  return Guarded([&]() -> LSTATUS {
    if (!name || !nameLength || (data && !dataSize)) return ERROR_INVALID_PARAMETER;
    const Place place = Locate(key);
    return ReadKey(place, ERROR_NO_MORE_ITEMS, [&](Transaction& txn, std::int64_t id) -> LSTATUS {
      RegistryKey::Cursor* cursor = CursorOf(txn, place, &RegistryKey::values);
      const bool onward = cursor && Follows(*cursor, txn, index);
      Query q(txn, onward ? "SELECT name, type, data, id FROM vals WHERE key = ? AND id >= ? ORDER BY id LIMIT 1"
                          : "SELECT name, type, data, id FROM vals WHERE key = ? ORDER BY id LIMIT 1 OFFSET ?");
      q.Bind(1, id).Bind(2, onward ? cursor->id + (index == cursor->index ? 0 : 1) : static_cast<std::int64_t>(index));
      if (!q.Row()) return ERROR_NO_MORE_ITEMS;
      if (cursor) {
        Remember(*cursor, txn, index);
        cursor->id = q.Int(3);
      }
      if (!CopyName(q.Text(0), name, nameLength)) return ERROR_MORE_DATA;
      if (type) *type = static_cast<DWORD>(q.Int(1));
      return CopyData(q.Blob(2), data, dataSize) ? ERROR_SUCCESS : ERROR_MORE_DATA;
    });
  });
}

LSTATUS RegEnumKeyEx(HKEY key, DWORD index, char* name, DWORD* nameLength, char* keyClass,
                     DWORD* classLength) {
  return Guarded([&]() -> LSTATUS {
    if (!name || !nameLength || (keyClass && !classLength)) return ERROR_INVALID_PARAMETER;
    const Place place = Locate(key);
    return ReadKey(place, ERROR_NO_MORE_ITEMS, [&](Transaction& txn, std::int64_t id) -> LSTATUS {
      RegistryKey::Cursor* cursor = CursorOf(txn, place, &RegistryKey::subkeys);
      const bool onward = cursor && Follows(*cursor, txn, index);
      const bool same = onward && index == cursor->index;
      Query q(txn, !onward ? "SELECT name, class, fold FROM keys WHERE parent = ? ORDER BY fold LIMIT 1 OFFSET ?"
                   : same  ? "SELECT name, class, fold FROM keys WHERE parent = ? AND fold >= ? ORDER BY fold LIMIT 1"
                           : "SELECT name, class, fold FROM keys WHERE parent = ? AND fold > ? ORDER BY fold LIMIT 1");
      q.Bind(1, id);
      if (onward) q.Bind(2, std::string_view(cursor->fold));
      else q.Bind(2, static_cast<std::int64_t>(index));
      if (!q.Row()) return ERROR_NO_MORE_ITEMS;
      if (cursor) {
        Remember(*cursor, txn, index);
        cursor->fold = q.Text(2);
      }
      if (!CopyName(q.Text(0), name, nameLength)) return ERROR_MORE_DATA;
      if (keyClass && !CopyName(q.Text(1), keyClass, classLength)) return ERROR_MORE_DATA;
      return ERROR_SUCCESS;
    });
  });
}

LSTATUS RegQueryInfoKey(HKEY key, DWORD* subKeys, DWORD* values) {
  return Guarded([&]() -> LSTATUS {
    const Place place = Locate(key);
    Transaction txn(*place.hive, false);
    std::int64_t id = 0;
    if (!txn.missing()) id = StartOf(txn, place);
    DWORD keyCount = 0, valueCount = 0;
    if (id) {
      Query keysQuery(txn, "SELECT count(*) FROM keys WHERE parent = ?");
      keysQuery.Bind(1, id);
      if (keysQuery.Row()) keyCount = static_cast<DWORD>(keysQuery.Int(0));
      Query valuesQuery(txn, "SELECT count(*) FROM vals WHERE key = ?");
      valuesQuery.Bind(1, id);
      if (valuesQuery.Row()) valueCount = static_cast<DWORD>(valuesQuery.Int(0));
    }
    if (subKeys) *subKeys = keyCount;
    if (values) *values = valueCount;
    return ERROR_SUCCESS;
  });
}

LSTATUS RegGrantGroupAccess(HKEY key, std::string_view group) {
  return Guarded([&]() -> LSTATUS {
    if (group.empty()) return ERROR_INVALID_PARAMETER;
    const Place place = Locate(key);
    RequireWritableHive(place);
    return ChangeKey(place, {}, [&](Transaction& txn, std::int64_t id) -> LSTATUS {
      Query q(txn, "INSERT OR IGNORE INTO grants(key, grp) VALUES(?, ?)");
      q.Bind(1, id).Bind(2, group).Run();
      // A failure rolls the record back with the call.
      return ApplyGrantToFiles(place.hive->path(), group);
    });
  });
}

LSTATUS RegBeginBatch(HKEY key) {
  return Guarded([&]() -> LSTATUS {
    const Place place = Locate(key);
    RequireWritableHive(place);
    Hive& hive = *place.hive;
    std::unique_lock<std::recursive_mutex> lock(hive.mutex);
    if (hive.batchDepth == 0) {
      const LSTATUS status = hive.Connect(true);
      if (status != ERROR_SUCCESS) return status;
      const int rc = sqlite3_exec(hive.db(), "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
      if (rc != SQLITE_OK) return detail::FromSqlite(rc, true);
      hive.batchOwner = std::this_thread::get_id();
      hive.batchFailed = false;
      hive.batchReadOnly = false;
    }
    ++hive.batchDepth;
    lock.release();  // held until the matching RegEndBatch
    return ERROR_SUCCESS;
  });
}

LSTATUS RegBeginReadBatch(HKEY key) {
  return Guarded([&]() -> LSTATUS {
    const Place place = Locate(key);
    Hive& hive = *place.hive;
    std::unique_lock<std::recursive_mutex> lock(hive.mutex);
    if (hive.batchDepth == 0) {
      const LSTATUS status = hive.Connect(false);
      if (status != ERROR_SUCCESS) return status;
      const int rc = sqlite3_exec(hive.db(), "BEGIN", nullptr, nullptr, nullptr);
      if (rc != SQLITE_OK) return detail::FromSqlite(rc, false);
      hive.batchOwner = std::this_thread::get_id();
      hive.batchFailed = false;
      hive.batchReadOnly = true;
    }
    ++hive.batchDepth;
    lock.release();  // held until the matching RegEndBatch
    return ERROR_SUCCESS;
  });
}

LSTATUS RegEndBatch(HKEY key, bool commit) {
  return Guarded([&]() -> LSTATUS {
    const Place place = Locate(key);
    Hive& hive = *place.hive;
    std::unique_lock<std::recursive_mutex> lock(hive.mutex, std::try_to_lock);
    if (!lock.owns_lock() || hive.batchDepth == 0 || hive.batchOwner != std::this_thread::get_id())
      return ERROR_INVALID_PARAMETER;
    if (!commit) hive.batchFailed = true;
    LSTATUS status = ERROR_SUCCESS;
    if (--hive.batchDepth == 0) {
      int rc = sqlite3_exec(hive.db(), hive.batchFailed ? "ROLLBACK" : "COMMIT", nullptr, nullptr, nullptr);
      if (rc != SQLITE_OK) {
        status = detail::FromSqlite(rc, true);
        sqlite3_exec(hive.db(), "ROLLBACK", nullptr, nullptr, nullptr);
      }
      hive.batchOwner = std::thread::id();
    }
    hive.mutex.unlock();  // the lock taken by RegBeginBatch; `lock` releases its own
    return status;
  });
}

std::string RegHivePath(HKEY root) {
  if (root == HKEY_CURRENT_USER) return UserHivePath();
  if (root == HKEY_LOCAL_MACHINE || root == HKEY_CLASSES_ROOT) return MachineHivePath();
  return root && root->hive ? root->hive->path() : std::string();
}

LSTATUS RegCheckHive(HKEY root, std::string* why) {
  return Guarded([&]() -> LSTATUS {
    const Place place = Locate(root);
    std::string reason;
    const LSTATUS status = place.hive->Verify(&reason);
    if (why) *why = status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND ? std::string()
                    : place.hive->path() + " " + reason;
    return status;
  });
}

LSTATUS RegSetString(HKEY key, std::string_view name, std::string_view text, bool withTerminator) {
  return Guarded([&]() -> LSTATUS {
    std::string data(text);
    if (withTerminator) data.push_back('\0');
    return RegSetValueEx(key, name, REG_SZ, reinterpret_cast<const BYTE*>(data.data()),
                         static_cast<DWORD>(data.size()));
  });
}

LSTATUS RegSetDword(HKEY key, std::string_view name, DWORD value) {
  const BYTE data[4] = {static_cast<BYTE>(value), static_cast<BYTE>(value >> 8), static_cast<BYTE>(value >> 16),
                        static_cast<BYTE>(value >> 24)};
  return RegSetValueEx(key, name, REG_DWORD, data, sizeof data);
}

}  // namespace talvern::platform
