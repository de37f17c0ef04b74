/*
 * Hands the command line to RunSetbench and returns its exit code.
 */
#include "config/ui/setbench_app.h"

int main(int argc, char** argv) { return talvern::setbench::RunSetbench(argc, argv); }
