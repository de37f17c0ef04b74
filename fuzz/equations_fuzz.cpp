// Custom-item equations: any read equation against any reply, any write equation around any value.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_input.h"
#include "server/protocol/equations.h"

using talvern::fuzz::FuzzInput;
using namespace talvern::server;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  // extraBytes adds 0 to 7 to the length passed to RunReadEquation, so the length given with the
  // reply can run up to seven bytes past the reply text itself.
  const int extraBytes = in.Byte() % 8;
  const std::string readEquation = in.Line();
  const std::string writeEquation = in.Line();
  const std::string value = in.Line();
  const std::string reply = in.Rest();
  float number = 0;
  RunReadEquation(readEquation, reply, static_cast<int>(reply.size()) + extraBytes, number);
  std::string command;
  RunWriteEquation(command, writeEquation, value);
  const WriteEquationForm form = ParseWriteEquation(writeEquation);
  command.clear();
  // Traps when EvaluateWriteEquation returns 0 yet wrote more characters into command than
  // WidestWriteText reports for the same parsed form.
  if (EvaluateWriteEquation(form, command, value) == 0 && command.size() > WidestWriteText(form)) __builtin_trap();
  return 0;
}
