#!/bin/sh
# Runs Debian's xorriso for a stand-in under Wine. A Linux program started
# from a Windows one runs detached (no exit code, no output reaches the
# caller), so the answer goes through files: usage
#   xorriso-bridge.sh JOB_DIR XORRISO_ARGS...
# writes JOB_DIR/out (standard output and error), JOB_DIR/code (exit code)
# and, last, JOB_DIR/done, which the caller waits for.
#   xorriso-bridge.sh JOB_DIR --remove-drive PREFIX/dosdevices/x:
# removes what an image mount extracted there (the files of an image are
# read-only, which Windows file functions under Wine cannot undo); it
# refuses any other path.
job="$1"
shift
PATH=/usr/bin:/bin
export PATH
if [ "$1" = "--remove-drive" ]; then
  case "$2" in
    */dosdevices/[a-z]:)
      chmod -R u+w "$2" >"$job/out" 2>&1 && rm -rf "$2" >>"$job/out" 2>&1
      echo $? >"$job/code" ;;
    *)
      echo "refused: $2" >"$job/out"
      echo 2 >"$job/code" ;;
  esac
else
  xorriso "$@" >"$job/out" 2>&1
  echo $? >"$job/code"
fi
: >"$job/done"
