/*
 * Hands the command line to RunProgram, which does not return.
 */
#include "driver/program_start.h"

int main(int argc, char** argv) { dwv::RunProgram(argc, argv); }
