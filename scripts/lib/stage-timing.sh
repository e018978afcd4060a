# Stage timing for scripts that run in stages (scripts/test): sourced, not run.
#
#   stage NAME COMMAND [ARG...]
#
# prints "== NAME", runs the command (in a subshell with errexit on, so a failing step inside a
# shell function ends it), then "== NAME N s" with its wall-clock seconds, and keeps the figure.
# Whenever the script ends, passing or not, one line gives every stage's seconds and the total
# ("== stages (s): layers 0, asan-build 612; total 1500"), so any log shows where the time went.
# A stage that fails is marked "failed" there and ends the script with its status.
#
#   stage_background NAME COMMAND [ARG...]   ...   stage_wait NAME
#
# runs a stage beside the ones in between: the command starts at the lowest CPU priority
# (SCHED_IDLE, else nice 19), so it only takes what the foreground stages leave idle, and its
# output is kept until stage_wait prints it with "== NAME N s (in the background)". It fails
# there like any stage; one still running when the script ends is stopped.

STAGE_TIMES=""
STAGE_STARTED=""

# Whole seconds on a clock that only moves forward; a test may define its own before sourcing.
if ! declare -F stage_now >/dev/null; then
  stage_now() { cut -d. -f1 /proc/uptime; }
fi

STAGE_BACKGROUND=""

stage_summary() {
  local status=$? entry
  for entry in $STAGE_BACKGROUND; do
    kill -- "-${entry#*:}" 2>/dev/null || kill "${entry#*:}" 2>/dev/null || true
  done
  if [ -n "$STAGE_STARTED" ]; then
    echo "== stages (s): ${STAGE_TIMES}; total $(($(stage_now) - STAGE_STARTED))"
  fi
  return "$status"
}

stage_begin() {
  if [ -z "$STAGE_STARTED" ]; then
    STAGE_STARTED=$(stage_now)
    trap stage_summary EXIT
  fi
}

stage_record() {
  local name=$1 seconds=$2 status=$3 note=${4:-} entry
  entry="$name $seconds"
  if [ -n "$note" ]; then entry="$entry $note"; fi
  if [ "$status" -ne 0 ]; then entry="$entry failed"; fi
  STAGE_TIMES=${STAGE_TIMES:+$STAGE_TIMES, }$entry
}

stage_background() {
  local name=$1
  shift
  stage_begin
  local dir
  dir=$(mktemp -d)
  echo "== $name (in the background)"
  stage_now >"$dir/start"
  # Its own process group, so that an early end of the script stops the whole build.
  set -m
  (
    chrt --idle -p 0 "$BASHPID" 2>/dev/null || renice -n 19 -p "$BASHPID" >/dev/null 2>&1 || true
    set +e
    (
      set -e
      "$@"
    )
    status=$?
    stage_now >"$dir/end"
    exit "$status"
  ) >"$dir/log" 2>&1 &
  local pid=$!
  set +m
  STAGE_BACKGROUND="${STAGE_BACKGROUND:+$STAGE_BACKGROUND }$name:$pid"
  eval "STAGE_DIR_${name//[^A-Za-z0-9_]/_}=\$dir"
}

stage_wait() {
  local name=$1 entry pid="" rest="" status=0
  for entry in $STAGE_BACKGROUND; do
    if [ "${entry%%:*}" = "$name" ]; then pid=${entry#*:}; else rest="${rest:+$rest }$entry"; fi
  done
  if [ -z "$pid" ]; then
    echo "stage_wait: no stage $name in the background" >&2
    exit 2
  fi
  local var="STAGE_DIR_${name//[^A-Za-z0-9_]/_}"
  local dir=${!var}
  wait "$pid" || status=$?
  STAGE_BACKGROUND=$rest
  cat "$dir/log"
  local end
  end=$(cat "$dir/end" 2>/dev/null || stage_now)
  local seconds=$((end - $(cat "$dir/start")))
  rm -rf "$dir"
  stage_record "$name" "$seconds" "$status" "beside"
  if [ "$status" -ne 0 ]; then
    echo "== $name $seconds s (in the background; failed, status $status)"
    exit "$status"
  fi
  echo "== $name $seconds s (in the background)"
}

stage() {
  local name=$1
  shift
  stage_begin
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
  local seconds=$(($(stage_now) - start))
  stage_record "$name" "$seconds" "$status"
  if [ "$status" -ne 0 ]; then
    echo "== $name $seconds s (failed, status $status)"
    exit "$status"
  fi
  echo "== $name $seconds s"
}
