// A small OPC server on the server kit for the data logger's tests:
//   tallybook_test_server <ProgID> <writes file> [busy=MS] <name=value[@quality]>...
// It serves the items, appends each client write as "name=value" to the writes file, prints
// "ready" once it serves, and ends when its standard input closes. With busy=MS it is kept busy as
// by another client whose writes each take MS: every client call waits its turn behind one, so a
// read is answered only after MS or more.
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <string>
#include <thread>

#include "kits/opcserver/TaOPCSvr.h"
#include "platform/com/guid.h"

namespace {

constexpr char kBusyItem[] = "Busy.Writes";

std::string writesFile;
std::chrono::milliseconds busyWrite{0};
std::atomic<bool> ending{false};

void OnWrite(talvern::opc::TagHandle, talvern::opc::VARIANT* value, talvern::opc::DWORD* error,
             const char* itemName) {
  if (error) *error = 0;
  if (std::string(itemName) == kBusyItem) {
    std::this_thread::sleep_for(busyWrite);
    return;
  }
  talvern::platform::VARIANT text;
  talvern::platform::VariantChangeType(&text, value, 0, talvern::platform::VT_BSTR);
  std::ofstream(writesFile, std::ios::app) << itemName << "=" << text.bstrVal << "\n";
}

// The other client: two writes always on their way, so one waits behind the one being served.
void KeepBusy(const std::string& progId) {
  QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "busy-writer");
  QDBusMessage write =
      QDBusMessage::createMethodCall(QString::fromStdString(progId), "/OPC", "org.talvern.OPC.Server1", "Write");
  QDBusArgument value;
  value.beginStructure();
  value << quint16(5) << QDBusVariant(1.0);  // a double
  value.endStructure();
  write << QString(kBusyItem) << QVariant::fromValue(value);
  std::deque<QDBusPendingCall> inFlight;
  while (!ending) {
    while (inFlight.size() < 2) inFlight.push_back(bus.asyncCall(write));
    inFlight.front().waitForFinished();
    inFlight.pop_front();
  }
  for (QDBusPendingCall& call : inFlight) call.waitForFinished();
  QDBusConnection::disconnectFromBus(bus.name());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string progId = argv[1];
  writesFile = argv[2];
  int first = 3;
  if (argc > first && std::string(argv[first]).rfind("busy=", 0) == 0) {
    busyWrite = std::chrono::milliseconds(std::atoi(argv[first] + 5));
    ++first;
  }
  talvern::platform::GUID classId;
  if (talvern::platform::CoCreateGuid(&classId) != 0) return 3;
  if (!UpdateRegistry(classId, progId.c_str(), "Tallybook test server", argv[0])) return 4;
  EnableWriteNotification2(&OnWrite, talvern::opc::TRUE);
  if (!InitTaOPCSvr(classId, 50)) return 5;
  for (int i = first; i < argc; ++i) {
    const std::string item = argv[i];
    const auto eq = item.find('=');
    const auto at = item.find('@');
    const double value = std::atof(item.substr(eq + 1, at - eq - 1).c_str());
    const auto quality = static_cast<unsigned short>(at == std::string::npos ? 192 : std::atoi(item.c_str() + at + 1));
    CreateTag(item.substr(0, eq).c_str(), talvern::platform::MakeDouble(value), quality, talvern::opc::TRUE);
  }
  std::thread busy;
  if (busyWrite.count() > 0) {
    CreateTag(kBusyItem, talvern::platform::MakeDouble(0), 192, talvern::opc::TRUE);
    busy = std::thread(KeepBusy, progId);
  }
  std::printf("ready\n");
  std::fflush(stdout);
  while (std::getchar() != EOF) {
  }
  ending = true;
  if (busy.joinable()) busy.join();
  UninitTaOPCSvr();
  UnregisterServer(classId, progId.c_str());
  return 0;
}
