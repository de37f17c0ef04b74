#pragma once
// Text between the store and a person. The store keeps 8-bit text, one byte a character (Latin-1),
// as the Windows programs kept it and as every program of the system reads it; a command line and
// a .reg file are UTF-8. A byte that does not form UTF-8 there is taken as the Latin-1 character it
// names, so a Latin-1 terminal and the exports of earlier versions, which wrote the stored bytes as
// they were, read as they were meant.
#include <string>
#include <string_view>

namespace talvern::regfile {

// The stored form of the text. False when it holds a character beyond U+00FF, which 8 bits cannot
// hold: `unfit` then holds the first such character (UTF-8).
bool ToStoreText(std::string_view text, std::string* stored, std::string* unfit);

// The stored bytes as UTF-8 text.
std::string FromStoreText(std::string_view stored);

// "TEXT" holds "C", which the store cannot keep: what a refusal says.
std::string UnfitTextMessage(std::string_view text, std::string_view unfit);

}  // namespace talvern::regfile
