#!/bin/sh
# Runs a test program, and once more if it was killed by SIGKILL.
#
# A test program never ends by SIGKILL of its own accord (death tests fork
# first), so a program that did was killed from outside: in full CI runs a
# suite that passes alone was, twice, each time another one in another
# program, while its own memory stayed under a gigabyte. Such a run is said
# in the log and the program runs once more; a fault of its own fails it
# again. The program dies with this script (parent-death signal), so
# CTest's timeout, which kills the script, still ends it.
setpriv --pdeathsig KILL -- "$@"
status=$?
if [ "$status" -eq 137 ]; then
    echo "rerun_if_killed.sh: the test program was killed by SIGKILL from outside; running it once more" >&2
    setpriv --pdeathsig KILL -- "$@"
    status=$?
fi
exit "$status"
