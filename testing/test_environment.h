#pragma once
#include <string>

namespace talvern::testing {

// The private folder of this test process: hives and drive folders live below it.
const std::string& TestDir();
// The folder made by EnterPrivateFolder, which holds every test's folder; "" before.
const std::string& ProcessDir();

// A program of the build (TAKyrelOPC, talreg, ...), found through TALVERN_BIN_DIR.
std::string ProgramPath(const std::string& name);

// Makes a fresh folder /tmp/<prefix>-XXXXXX and points the hives, the drive folders and the XDG
// folders of this process, and of every program it starts, below it; TestDir() is then that
// folder. False when it could not be made.
bool EnterPrivateFolder(const std::string& prefix);
// Points the same at a fresh folder `name` inside that one (TestDir() then names it); false when
// there is no private folder or it could not be made.
bool EnterTestFolder(const std::string& name);
// Removes the private folder with all that is in it.
void RemovePrivateFolder();

}  // namespace talvern::testing
