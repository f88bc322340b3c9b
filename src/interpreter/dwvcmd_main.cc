/*
 * Picks the fork server or the interpreter by the arguments and returns its status.
 */
#include "server/fork_server.h"
#include "interpreter/interpreter.h"

int main(int argc, char** argv) {
  if (dwv::cmd::IsForkServerCall(argc, argv)) return dwv::cmd::ForkServerMain(argc, argv);
  return dwv::cmd::InterpreterMain(argc, argv);
}
