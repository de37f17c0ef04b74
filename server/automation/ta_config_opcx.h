#pragma once
// The automation class TAConfigOPCX: one object per client, holding its own scratch item and
// device settings, through which a program adds communication devices and items to the running
// server, reads and rewrites their settings, counts the OPC clients and stops the server.
// No bus here: the bus front end (automation_bus.h) calls these members on its own thread.
#include <cstdint>
#include <functional>
#include <string>

#include "server/comm/comm_server.h"
#include "server/protocol/tag_item.h"

namespace talvern::server {

class COPCServerCore;

// Field widths of the texts put through the properties (characters, without the terminator).
inline constexpr std::size_t kAutomationRequestChars = kRequestLimit;  // request, 100 bytes
inline constexpr std::size_t kAutomationItemNameChars = 39;            // item name, 40 bytes
inline constexpr std::size_t kAutomationDeviceNameChars = 99;          // measurement device, 100 bytes
inline constexpr std::size_t kAutomationCommNameChars = 199;           // communication device, 200 bytes
inline constexpr std::size_t kAutomationSerialChars = 30;              // as the configuration reader
inline constexpr std::size_t kAutomationLocatorChars = 255;            // a host name or a port path
// How long an edit waits for a device's polling thread to finish its current item.
inline constexpr DWORD kAutomationEditWaitMs = 20000;

inline constexpr char kTestText[] = "test version";
inline constexpr char kDisabledText[] = "disabled feature";

// S_OK, or a failure with a text that says what was wrong; a failed call changed nothing.
struct AutomationResult {
  HRESULT hr = platform::S_OK;
  std::string message;
  bool Ok() const { return hr == platform::S_OK; }
};

// An item that a TagOperation 1 made: it has no driver (its request is sent, its reply is not
// examined, it publishes the value it was given).
class CRunTimeTagItem : public CTagItem {};

class CTAConfigOPCX {
 public:
  // quitGuard: the number Quit must be given; postQuit ends the server's message loop.
  CTAConfigOPCX(COPCServerCore& core, std::uint32_t quitGuard, std::function<void()> postQuit);
  CTAConfigOPCX(const CTAConfigOPCX&) = delete;
  CTAConfigOPCX& operator=(const CTAConfigOPCX&) = delete;

  std::string TestText() const { return kTestText; }
  std::int32_t ResponseCode() const { return item_.responseCode; }
  void SetResponseCode(std::int32_t v) { item_.responseCode = v; }
  std::int32_t ItemReserved1() const { return itemReserved_[0]; }
  void SetItemReserved1(std::int32_t v) { itemReserved_[0] = v; }
  std::string Request() const { return item_.request; }
  AutomationResult SetRequest(const std::string& text);
  std::int32_t ItemReserved2() const { return itemReserved_[1]; }
  void SetItemReserved2(std::int32_t v) { itemReserved_[1] = v; }
  std::int32_t OnCall() const { return item_.suspended; }
  void SetOnCall(std::int32_t v) { item_.suspended = v; }
  std::int32_t DeviceType() const { return item_.deviceType; }
  void SetDeviceType(std::int32_t v) { item_.deviceType = v; }
  std::int32_t ItemReserved3() const { return itemReserved_[2]; }
  void SetItemReserved3(std::int32_t v) { itemReserved_[2] = v; }
  std::int32_t ItemReserved4() const { return itemReserved_[3]; }
  void SetItemReserved4(std::int32_t v) { itemReserved_[3] = v; }
  VARIANT Value() const { return item_.Value(); }
  void SetValue(const VARIANT& v) { item_.SetValue(v); }
  std::string ItemName() const { return item_.name; }
  AutomationResult SetItemName(const std::string& text);
  std::string DeviceName() const { return deviceName_; }
  AutomationResult SetDeviceName(const std::string& text);
  // The index argument of the original interface is ignored.
  std::string CommDeviceName() const { return commDeviceName_; }
  AutomationResult SetCommDeviceName(const std::string& text);
  AutomationResult TagOperation(std::int32_t code);
  AutomationResult DeviceOperation(std::int32_t code);
  std::string Serial() const { return device_.Serial; }
  AutomationResult SetSerial(const std::string& text);
  std::string Locator() const { return device_.Locator; }
  AutomationResult SetLocator(const std::string& text);
  std::int32_t DeviceReserved() const { return device_.reserved; }
  void SetDeviceReserved(std::int32_t v) { device_.reserved = v; }
  std::int32_t CommDevice() const { return device_.CommDevice; }
  void SetCommDevice(std::int32_t v) { device_.CommDevice = v; }
  std::int32_t ReadInterval() const { return device_.ReadInterval; }
  void SetReadInterval(std::int32_t v) { device_.ReadInterval = v; }
  std::int32_t HostResolveTimeout() const { return device_.HostResolveTimeout; }
  void SetHostResolveTimeout(std::int32_t v) { device_.HostResolveTimeout = v; }
  std::int32_t InitializeWaitTime() const { return device_.InitializeWaitTime; }
  void SetInitializeWaitTime(std::int32_t v) { device_.InitializeWaitTime = v; }
  std::int32_t ResponseWaitTime() const { return device_.ResponseWaitTime; }
  void SetResponseWaitTime(std::int32_t v) { device_.ResponseWaitTime = v; }
  // True when the guard was right and the server is told to end.
  bool Quit(std::uint32_t guard);
  std::int32_t ClientCount();
  std::string DisabledText() const { return kDisabledText; }

 private:
  // Communication device, measurement device and item name joined by '.'.
  std::string FullItemName() const;
  CommServerPtr FindDevice(std::string_view name) const;
  // Runs `edit` between two polls on every device that holds an item of this full name.
  AutomationResult EditDevicesWithItem(const std::string& fullName, const std::function<void(CommServer&)>& edit);
  AutomationResult AddTag();
  AutomationResult CopyFromTag();
  AutomationResult CopyToTags();
  AutomationResult RemoveTags();
  AutomationResult AddDevice();

  COPCServerCore& core_;
  std::uint32_t quitGuard_;
  std::function<void()> postQuit_;
  CTagItem item_;
  CommSettings device_;
  std::string deviceName_;
  std::string commDeviceName_;
  std::int32_t itemReserved_[4] = {0, 0, 0, 0};
};

}  // namespace talvern::server
