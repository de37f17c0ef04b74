#pragma once
// The automation class on the bus: the well-known name "TAKyrelOPC.TAConfigOPCX", a factory that
// hands every client an object of its own, and those objects' ITAConfigOPCX interface. Served on a
// thread of its own, so that a call waiting for a polling thread holds up neither the tray nor
// the host lookups. The contract is docs/automation-bus-interface.md.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QThread;

namespace talvern::server {

class COPCServerCore;
class AutomationBusObject;

inline constexpr char kAutomationBusName[] = "TAKyrelOPC.TAConfigOPCX";
inline constexpr char kAutomationFactoryPath[] = "/TAConfigOPCX";
inline constexpr char kAutomationFactoryInterface[] = "org.talvern.TAConfigOPCX.Factory1";
inline constexpr char kAutomationObjectInterface[] = "org.talvern.TAConfigOPCX.ITAConfigOPCX";
inline constexpr char kAutomationErrorName[] = "org.talvern.TAConfigOPCX.Error";

class AutomationBus {
 public:
  // postQuit ends the server's message loop (Quit with the right guard).
  AutomationBus(COPCServerCore& core, std::uint32_t quitGuard, std::function<void()> postQuit);
  // Stop().
  ~AutomationBus();

  // Owns the bus name and takes calls; false when the bus or the name cannot be had, and then
  // *why (when given) says why. Calls wait until SetReady, so the name can be owned before the
  // configuration is loaded: a client's call during the load never makes the bus start a second
  // server.
  bool Start(std::string* why = nullptr);
  // The configuration is loaded and the polling threads run: calls are served from now on.
  void SetReady();
  // Why another bus name could not be had by this process (see WhyNameNotOwned).
  std::string WhyNotOwned(const std::string& busName);
  // Releases every object and the name; afterwards no call reaches the core. Calls still waiting
  // for SetReady are refused.
  void Stop();

  // The callers whose access is remembered (each until its connection closes).
  std::size_t KnownCallers();

 private:
  COPCServerCore& core_;
  std::uint32_t quitGuard_;
  std::function<void()> postQuit_;
  QThread* thread_ = nullptr;
  AutomationBusObject* object_ = nullptr;
};

}  // namespace talvern::server
