// Family C instruments (device types 20-29) answer reads in words rather than echoed registers:
// labelled texts, packed reading words, status texts and the web server's multi-value line.
// Register reads and writes (R, G, W, P), two-state and reset commands keep the register form,
// so custom items can address them with equations.
#include "tools/simulator/instrument.h"

namespace talvern::sim {

namespace {

// What a word command answers before anything was set: the no-reading word, a normal status,
// the web server's line of temperature, humidity and dew point, and the model's type label.
std::string DefaultWords(char letter) {
  switch (letter) {
    case 'X': return "2F41DC";
    case 'U': return "Normal";
    case 'V': return "T_25.50;H_45.25;D_12.75";
    default: return "Type=22";
  }
}

}  // namespace

std::optional<std::string> Instrument::AnswerInWords(const ParsedRequest& request) const {
  const char letter = request.letter;
  if (letter != 'X' && letter != 'U' && letter != 'V' && letter != 'Y') return std::nullopt;
  auto it = registers_.find(std::string(1, letter) + request.reg);
  return it != registers_.end() ? it->second : DefaultWords(letter);
}

}  // namespace talvern::sim
