#!/bin/sh
# Runs the test binary for CTest: gtest_case.sh BINARY ARGUMENTS...
#
# A run of one test passes only when the binary ends with status 0 AND its
# summary says that one test passed (or was skipped). The summary alone
# would pass a binary that fails or crashes after printing it (at exit); the
# status alone would pass one that ends with 0 from inside a test (as a run's
# ending does) before any summary. The listing that finds the tests passes
# through as it is.
case " $* " in
  *" --gtest_list_tests "*) exec "$@" ;;
esac

# The output goes through as it comes, with the exit status on a line of its
# own after it (behind a line end, in case the output lacks one); nothing is
# kept in a file, so a run killed at its time limit leaves nothing behind.
{
  "$@" 2>&1
  printf '\ngtest_case.sh: exit status %d\n' "$?"
} | awk '
  /^gtest_case\.sh: exit status [0-9]+$/ {
    if (held != "") print held
    status = $4
    ended = 1
    next
  }
  {
    if (have) print held
    held = $0
    have = 1
  }
  /^\[  PASSED  \] 1 test\.$/ || /^\[  SKIPPED \] 1 test, listed below:$/ { summary = 1 }
  END {
    if (!ended) { print "gtest_case.sh: no exit status of the test binary"; exit 1 }
    if (status != 0) { print "gtest_case.sh: the test binary ended with status " status; exit 1 }
    if (!summary) { print "gtest_case.sh: the test binary ended without a summary of one passed test"; exit 1 }
  }'
