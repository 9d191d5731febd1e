/*
 * Hands the arguments to runTool and returns its exit code.
 */
#include "driver/run.h"

int main(int argc, char** argv) { return runTool(argc, argv); }
