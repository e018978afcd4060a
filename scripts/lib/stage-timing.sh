# Stage timing for scripts that run in stages (scripts/test): sourced, not run.
#
#   stage NAME COMMAND [ARG...]
#
# prints "== NAME", runs the command (in a subshell with errexit on, so a failing step inside a
# shell function ends it), then "== NAME N s" with its wall-clock seconds, and keeps the figure.
# Whenever the script ends, passing or not, one line gives every stage's seconds and the total
# ("== stages (s): layers 0, asan-build 612; total 1500"), so any log shows where the time went.
# A stage that fails is marked "failed" there and ends the script with its status.

STAGE_TIMES=""
STAGE_STARTED=""

# Whole seconds on a clock that only moves forward; a test may define its own before sourcing.
if ! declare -F stage_now >/dev/null; then
  stage_now() { cut -d. -f1 /proc/uptime; }
fi

stage_summary() {
  local status=$?
  if [ -n "$STAGE_STARTED" ]; then
    echo "== stages (s): ${STAGE_TIMES}; total $(($(stage_now) - STAGE_STARTED))"
  fi
  return "$status"
}

stage() {
  local name=$1
  shift
  if [ -z "$STAGE_STARTED" ]; then
    STAGE_STARTED=$(stage_now)
    trap stage_summary EXIT
  fi
  echo "== $name"
  local start status errexit=0
  start=$(stage_now)
  case $- in *e*) errexit=1 ;; esac
  set +e
  (
    set -e
    "$@"
  )
  status=$?
  if [ "$errexit" = 1 ]; then set -e; fi
  local seconds=$(($(stage_now) - start)) entry
  entry="$name $seconds"
  if [ "$status" -ne 0 ]; then entry="$entry failed"; fi
  STAGE_TIMES=${STAGE_TIMES:+$STAGE_TIMES, }$entry
  if [ "$status" -ne 0 ]; then
    echo "== $name $seconds s (failed, status $status)"
    exit "$status"
  fi
  echo "== $name $seconds s"
}
