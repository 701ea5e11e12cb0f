# Shell helpers the benchmark scripts source: waiting without starting a process, and a
# private X server. Each takes the caller's scratch folder, `work`.

tick_fd=""

# Waits $1 seconds. After pause_setup this is a read that times out on a pipe nobody writes,
# so a polling loop starts no process at all.
pause() {
    if [[ -n "$tick_fd" ]]; then read -r -t "$1" -u "$tick_fd" || true; else sleep "$1"; fi
}

pause_setup() {
    mkfifo "$work/tick"
    exec {tick_fd}<>"$work/tick"
}

# Starts Xvfb on a display nobody uses (it picks the number itself); sets xvfb_pid and display.
# It never resets: a reset after the last client left refuses whoever connects meanwhile.
start_private_xvfb() {
    local number="" i
    : >"$work/display"
    Xvfb -displayfd 9 -noreset -screen 0 1920x1080x24 -nolisten tcp 9>"$work/display" >"$work/xvfb.log" 2>&1 &
    xvfb_pid=$!
    for ((i = 0; i < 200; i++)); do
        kill -0 "$xvfb_pid" 2>/dev/null || { echo "Xvfb ended: $(cat "$work/xvfb.log")" >&2; return 1; }
        read -r number <"$work/display" || true
        [[ -n "$number" ]] && break
        pause 0.05
    done
    [[ -n "$number" ]] || { echo "Xvfb gave no display" >&2; return 1; }
    display=":$number"
}

stop_private_xvfb() {
    [[ -n "${xvfb_pid:-}" ]] || return 0
    kill -TERM "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
    xvfb_pid=""
}

# Every process below $1, one per line.
descendants_of() {
    local child
    for child in $(pgrep -P "$1" 2>/dev/null || true); do
        echo "$child"
        descendants_of "$child"
    done
}

# The command line of process $1 with its parts joined by blanks, in $args (the browser's
# helpers rewrite theirs into one text anyway).
command_line() {
    local parts=()
    mapfile -d '' -t parts 2>/dev/null <"/proc/$1/cmdline" || true
    args="${parts[*]}"
}

# Every process whose command line names something below folder $1, one per line: a
# browser's helpers that left its process tree (its crash handler) still name its profile.
processes_naming() {
    local p args
    for p in /proc/[0-9]*; do
        command_line "${p#/proc/}"
        [[ "$args" == *"$1/"* ]] && echo "${p#/proc/}"
    done
    return 0
}
