#pragma once
// What the server core needs of the program shell (the hidden main window): the quit timer and the
// hand-over of host-lookup completions to the user-interface thread. The core itself has no windows.
#include <cstddef>
#include <cstdint>

namespace talvern::server {

class ICoreHost {
 public:
  virtual ~ICoreHost() = default;
  // Starts the one-second quit timer on the user-interface thread (called on a kit thread). When it
  // fires the shell quits only if no client is connected by then.
  virtual void StartQuitTimer() = 0;
  // A host lookup finished (called on the lookup's worker thread): the shell hands the three values
  // to COPCServerCore::NotifyHostResolved on the user-interface thread.
  virtual void PostHostLookupDone(std::uintptr_t lookupHandle, std::size_t bufferLength,
                                  int error) = 0;
};

}  // namespace talvern::server
