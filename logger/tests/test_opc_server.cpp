// A small OPC server on the server kit for the data logger's tests:
//   tallybook_test_server <ProgID> <writes file> <name=value[@quality]>...
// It serves the items, appends each client write as "name=value" to the writes file, prints
// "ready" once it serves, and ends when its standard input closes.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "kits/opcserver/TaOPCSvr.h"
#include "platform/com/guid.h"

namespace {

std::string writesFile;

void OnWrite(talvern::opc::TagHandle, talvern::opc::VARIANT* value, talvern::opc::DWORD* error,
             const char* itemName) {
  talvern::platform::VARIANT text;
  talvern::platform::VariantChangeType(&text, value, 0, talvern::platform::VT_BSTR);
  std::ofstream(writesFile, std::ios::app) << itemName << "=" << text.bstrVal << "\n";
  if (error) *error = 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string progId = argv[1];
  writesFile = argv[2];
  talvern::platform::GUID classId;
  if (talvern::platform::CoCreateGuid(&classId) != 0) return 3;
  if (!UpdateRegistry(classId, progId.c_str(), "Tallybook test server", argv[0])) return 4;
  EnableWriteNotification2(&OnWrite, talvern::opc::TRUE);
  if (!InitTaOPCSvr(classId, 50)) return 5;
  for (int i = 3; i < argc; ++i) {
    const std::string item = argv[i];
    const auto eq = item.find('=');
    const auto at = item.find('@');
    const double value = std::atof(item.substr(eq + 1, at - eq - 1).c_str());
    const auto quality = static_cast<unsigned short>(at == std::string::npos ? 192 : std::atoi(item.c_str() + at + 1));
    CreateTag(item.substr(0, eq).c_str(), talvern::platform::MakeDouble(value), quality, talvern::opc::TRUE);
  }
  std::printf("ready\n");
  std::fflush(stdout);
  while (std::getchar() != EOF) {
  }
  UninitTaOPCSvr();
  UnregisterServer(classId, progId.c_str());
  return 0;
}
