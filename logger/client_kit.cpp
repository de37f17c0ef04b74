/*
 * Reaches the TaOPCClient shared library through dlopen and dlsym, behind the ClientKit interface.
 * The library is opened on the first call that needs it, trying the candidate paths in order. Each
 * entry point is looked up on its first use and kept in its own slot; a missing file or entry
 * point is thrown as a LoggerError. LibraryClientKit gives one instance for the whole program,
 * which looks next to the program first and then by bare file name; NewLibraryClientKit builds an
 * instance bound to one given path.
 */
#include "logger/client_kit.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>

#include <mutex>
#include <vector>

#include "logger/logger_error.h"
#include "platform/paths/program_path.h"

namespace talvern::logger {

namespace {

constexpr const char* kLibraryFile = "libTaOPCClient.so";

class LibraryKit final : public ClientKit {
 public:
  explicit LibraryKit(std::vector<std::string> candidates) : candidates_(std::move(candidates)) {}
  ~LibraryKit() override = default;  // the library stays loaded: the kit's threads may still run

  // Each override passes its arguments unchanged to the library function of the same name, bound
  // through its own slot.
  std::int32_t NumberOfOPCServers(std::int32_t flag, const char* machine) override {
    return Bind<kit::NumberOfOPCServersProc>(numberOfServers_, "NumberOfOPCServers")(flag, machine);
  }
  std::int32_t GetOPCServerName(std::int32_t index, char* buffer, std::int32_t size) override {
    return Bind<kit::GetOPCServerNameProc>(getServerName_, "GetOPCServerName")(index, buffer, size);
  }
  std::int32_t ConnectOPC(const char* machine, const char* progId, std::int32_t enableBuffering) override {
    return Bind<kit::ConnectOPCProc>(connect_, "ConnectOPC")(machine, progId, enableBuffering);
  }
  std::int32_t EnableShutdownNotification(std::int32_t connection, kit::ShutdownProc callback) override {
    return Bind<kit::EnableShutdownNotificationProc>(shutdown_, "EnableShutdownNotification")(connection, callback);
  }
  std::int32_t NumberOfOPCItems(std::int32_t connection) override {
    return Bind<kit::NumberOfOPCItemsProc>(numberOfItems_, "NumberOfOPCItems")(connection);
  }
  std::int32_t GetOPCItemName(std::int32_t connection, std::int32_t index, char* buffer, std::int32_t size) override {
    return Bind<kit::GetOPCItemNameProc>(getItemName_, "GetOPCItemName")(connection, index, buffer, size);
  }
  std::int32_t AddOPCGroup(std::int32_t connection, const char* name, std::int32_t* rate, float* deadband) override {
    return Bind<kit::AddOPCGroupProc>(addGroup_, "AddOPCGroup")(connection, name, rate, deadband);
  }
  std::int32_t AddOPCItem(std::int32_t connection, std::int32_t group, const char* itemName) override {
    return Bind<kit::AddOPCItemProc>(addItem_, "AddOPCItem")(connection, group, itemName);
  }
  std::int32_t ReadOPCItem(std::int32_t connection, std::int32_t group, std::int32_t item, VARIANT* value,
                           FILETIME* timeStamp, std::int32_t* quality) override {
    return Bind<kit::ReadOPCItemProc>(read_, "ReadOPCItem")(connection, group, item, value, timeStamp, quality);
  }
  std::int32_t ConvertFileTimeToVBDate(const FILETIME* fileTime, double* date) override {
    return Bind<kit::ConvertFileTimeToVBDateProc>(toDate_, "ConvertFileTimeToVBDate")(fileTime, date);
  }
  std::int32_t WriteOPCItem(std::int32_t connection, std::int32_t group, std::int32_t item, const VARIANT* value,
                            std::int32_t async) override {
    return Bind<kit::WriteOPCItemProc>(write_, "WriteOPCItem")(connection, group, item, value, async);
  }
  std::int32_t RemoveOPCGroup(std::int32_t connection, std::int32_t group) override {
    return Bind<kit::RemoveOPCGroupProc>(removeGroup_, "RemoveOPCGroup")(connection, group);
  }
  std::int32_t DisconnectOPC(std::int32_t connection) override {
    return Bind<kit::DisconnectOPCProc>(disconnect_, "DisconnectOPC")(connection);
  }

 private:
  // The function, found on its first call; a failed look-up is tried again on the next call.
  template <typename Proc>
  Proc Bind(void*& slot, const char* name) {
    // A null slot means not yet looked up, or an earlier look-up that failed; a found slot is used
    // without calling dlsym again.
    if (!slot) {
      void* library = Library();
      // Clears any error left by an earlier dl call, so the error state after dlsym belongs to
      // this look-up alone.
      dlerror();
      slot = dlsym(library, name);
      // A failed look-up leaves the slot null, so the next call to this entry point searches
      // again.
      if (!slot) throw LoggerError(kErrEntryMissing, std::string("Can't find DLL entry point ") + name + " in TaOPCClient");
    }
    return reinterpret_cast<Proc>(slot);
  }

  // The handle is kept once a candidate opens; a failure leaves it null, so the next call tries
  // every candidate again.
  void* Library() {
    if (library_) return library_;
    // dlopen keeps errno to itself: the reason a named file could not be opened is asked again.
    int error = 0;
    for (const auto& path : candidates_) {
      // RTLD_NOW resolves all of the library's symbols when it opens, so a missing dependency
      // makes this candidate fail here rather than at a later call; RTLD_LOCAL keeps its symbols
      // out of the symbol lookup of libraries loaded later.
      library_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (library_) return library_;
      // Only the first unreadable candidate containing a slash supplies the reason; dlopen
      // searches for a bare name, so access() on it would only test the working directory.
      // Example: with the program in /opt/app and the file absent, /opt/app/libTaOPCClient.so sets
      // ENOENT and the bare name adds nothing.
      if (error == 0 && path.find('/') != std::string::npos && access(path.c_str(), R_OK) != 0) error = errno;
    }
    // error stays 0 when every named file was readable, for example when a file opens but one of
    // its dependencies is missing.
    throw LoggerError(kErrKitMissing, "File not found: TaOPCClient", error);
  }

  // Tried in order; the first path that opens is kept.
  std::vector<std::string> candidates_;
  void* library_ = nullptr;
  // Each slot holds one entry point and stays null until Bind finds it.
  void* numberOfServers_ = nullptr;
  void* getServerName_ = nullptr;
  void* connect_ = nullptr;
  void* shutdown_ = nullptr;
  void* numberOfItems_ = nullptr;
  void* getItemName_ = nullptr;
  void* addGroup_ = nullptr;
  void* addItem_ = nullptr;
  void* read_ = nullptr;
  void* toDate_ = nullptr;
  void* write_ = nullptr;
  void* removeGroup_ = nullptr;
  void* disconnect_ = nullptr;
};

}  // namespace

ClientKit& LibraryClientKit() {
  // Built once, on first use, through static initialization, which C++ makes thread-safe; the
  // object is never deleted.
  static LibraryKit* kit = [] {
    std::vector<std::string> candidates;
    // With no known program directory only the bare name is tried, which leaves the search to
    // dlopen.
    if (const std::string dir = platform::ProgramDirectory(); !dir.empty()) {
      candidates.push_back(dir + "/" + kLibraryFile);
    }
    candidates.push_back(kLibraryFile);
    return new LibraryKit(std::move(candidates));  // lives as long as the program
  }();
  return *kit;
}

std::unique_ptr<ClientKit> NewLibraryClientKit(const std::string& libraryPath) {
  // The path goes to dlopen as it is: with a slash it names the file, and without one dlopen
  // searches for it.
  return std::make_unique<LibraryKit>(std::vector<std::string>{libraryPath});
}

}  // namespace talvern::logger
