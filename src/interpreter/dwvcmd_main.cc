#include "interpreter/interpreter.h"

int main(int argc, char** argv) { return dwv::cmd::InterpreterMain(argc, argv); }
