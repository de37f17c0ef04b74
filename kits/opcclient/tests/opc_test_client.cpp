// A client process for the tests that must end a client from outside: it connects through the
// kit, subscribes one item, says "ready" and waits to be killed.
#include <unistd.h>

#include <cstdio>

#include "kits/opcclient/tests/ta_opc_client_api.h"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  talvern::testing::TaOPCClientApi api;
  if (!api.Load()) return 3;
  const int32_t connection = api.ConnectOPC("", argv[1], -1);
  int32_t rate = 0;
  float deadband = 0;
  const int32_t group = api.AddOPCGroup(connection, "", &rate, &deadband);
  const int32_t item = api.AddOPCItem(connection, group, argv[2]);
  std::printf("%s\n", connection > 0 && group > 0 && item > 0 ? "ready" : "failed");
  std::fflush(stdout);
  for (;;) pause();
}
