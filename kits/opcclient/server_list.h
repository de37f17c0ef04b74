#pragma once
// The OPC Data Access servers registered in HKEY_CLASSES_ROOT.
#include <string>
#include <vector>

namespace talvern::opcclient {

// ProgIDs of the classes that implement an OPC Data Access category, each once, in
// case-insensitive order.
std::vector<std::string> RegisteredDaServers();

}  // namespace talvern::opcclient
