# Shared by the tools: a long step says what it is doing, keeps its whole
# output in a log file, and on failure shows the end of that log and where
# the rest is. Source it from bash:  . "$top/tools/lib.sh"

norvix_top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# Where the logs go; one file per step name, rewritten at each run.
NORVIX_LOGS=${NORVIX_LOGS:-$norvix_top/build/logs}

# step NAME "What is happening..." COMMAND [ARGUMENTS...]
# Runs COMMAND (a program or a shell function) with its output in
# $NORVIX_LOGS/NAME.log. Prints the text first and "done" with the time taken
# after it; on failure prints "failed", the log's last lines and its path on
# standard error, and returns the command's status. A function stops at its
# first failing command when step is called as a plain command; under "if"
# or "||" bash keeps errexit out of it, so chain a function's commands with &&.
step() {
    local name=$1 text=$2
    shift 2
    local log="$NORVIX_LOGS/$name.log"
    mkdir -p "$NORVIX_LOGS"
    printf '%s ' "$text"
    local started=$SECONDS status errexit=0
    # Not "cmd || status=$?": errexit would be off inside a function then.
    # errexit is restored as the caller had it.
    [[ $- == *e* ]] && errexit=1
    set +e
    (set -e; "$@") >"$log" 2>&1 </dev/null
    status=$?
    [ "$errexit" = 1 ] && set -e
    if [ "$status" -eq 0 ]; then
        echo "done ($((SECONDS - started)) s)"
        return 0
    fi
    echo "failed"
    {
        echo "---- the last lines of $log ----"
        tail -n 40 "$log"
        echo "----"
        echo "The whole log is in $log"
    } >&2
    return "$status"
}
