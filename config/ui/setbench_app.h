#pragma once
// The tool's start: application object, command line, main frame and the first document.
namespace talvern::setbench {

// Runs the tool; the exit code of the program.
int RunSetbench(int argc, char** argv);

}  // namespace talvern::setbench
