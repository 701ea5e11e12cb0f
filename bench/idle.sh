#!/usr/bin/env bash
# Idle cost of the real program with one simulated mouse, headful on a private X server: CPU
# time and wake-ups per process and per thread, for the core and each of the browser's
# processes, over a fixed window, first with the window shown, then after the user closed it to
# the tray (Escape on the page sends "CloseApp", as the header's close button does, and the
# window hides).
#
#   bench/idle.sh
#
# Goals: core below 0.2 % of one core; the browser's processes together below 2 % with the
# window shown and below 0.5 % with it hidden; no thread waking more often than the device
# reader needs.
#
# The simulated mouse runs at real time (no HIDSIM_FAST). The core's threads carry no names,
# so each is shown with the kernel function it sleeps in; the simulated bus runs inside the
# core's process (LD_PRELOAD), so its threads, if any, count as the core's.
# Figures come from /proc/<pid>/task/<tid>/schedstat (time on a CPU, in ns) and from the
# voluntary context switches in .../status (each one is the thread going to sleep, so one
# wake-up); nothing else runs while the window lasts.
#
# Environment: TOVI_BINARY (default build/default/core/tovi), TOVI_HIDSIM (default
# build/default/tests/hidsim/libhidsim_preload.so), TOVI_CHROMIUM (the browser, as for the
# program), IDLE_SCENARIO (default tests/hidsim/scenarios/demo.json: one wired mouse),
# IDLE_SETTLE (seconds after the window is up, and after it hid, default 10), IDLE_WINDOW
# (seconds measured, default 30), IDLE_TIMEOUT (seconds for the window to come up, default 60),
# IDLE_WM (the window manager on the private display, default openbox; "none" for none).
#
# There is no session bus, so no tray: closing minimises the window, and only a window manager
# minimises (unmaps) it. Without one the window stays on the screen and the script says so.
set -euo pipefail
export LC_ALL=C

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
binary="${TOVI_BINARY:-$repo/build/default/core/tovi}"
hidsim="${TOVI_HIDSIM:-$repo/build/default/tests/hidsim/libhidsim_preload.so}"
scenario="${IDLE_SCENARIO:-$repo/tests/hidsim/scenarios/demo.json}"
settle="${IDLE_SETTLE:-10}"
window_s="${IDLE_WINDOW:-30}"
timeout_s="${IDLE_TIMEOUT:-60}"
wm="${IDLE_WM:-openbox}"
# The page shows the application name as its title once the core answered.
app_title="$(sed -n 's/.*kBuiltInAppName = "\(.*\)";.*/\1/p' "$repo/core/app_config.h")"

die() { echo "idle.sh: $*" >&2; exit 1; }
[[ -x "$binary" ]] || die "no program at $binary (build it or set TOVI_BINARY)"
[[ -f "$hidsim" ]] || die "no simulated bus at $hidsim (build hidsim_preload or set TOVI_HIDSIM)"
[[ -f "$scenario" ]] || die "no scenario at $scenario"
[[ -n "$app_title" ]] || die "cannot read the application name from core/app_config.h"
[[ "$settle" =~ ^[0-9]+$ && "$window_s" =~ ^[1-9][0-9]*$ ]] || die "IDLE_SETTLE and IDLE_WINDOW are whole seconds"
for tool in Xvfb xdotool xwininfo awk; do command -v "$tool" >/dev/null || die "$tool is needed"; done
[[ "$wm" == none ]] || for tool in "$wm" xprop; do command -v "$tool" >/dev/null || die "$tool is needed (or IDLE_WM=none)"; done
[[ -r /proc/self/schedstat ]] || die "the kernel offers no /proc/<pid>/schedstat"
# shellcheck source=bench/script_helpers.sh
source "$repo/bench/script_helpers.sh"

work=""
xvfb_pid=""
wm_pid=""
pid=""
home=""

cleanup() {
    if [[ -n "$pid" ]]; then
        local procs p
        procs="$(program_processes)"
        kill -TERM "$pid" 2>/dev/null || true
        sleep 0.5
        for p in $procs; do kill -TERM "$p" 2>/dev/null || true; done
        sleep 1
        for p in $procs; do kill -KILL "$p" 2>/dev/null || true; done
        wait "$pid" 2>/dev/null || true
    fi
    if [[ -n "$wm_pid" ]]; then kill -TERM "$wm_pid" 2>/dev/null || true; wait "$wm_pid" 2>/dev/null || true; fi
    stop_private_xvfb
    if [[ -n "$work" ]]; then rm -rf "$work" 2>/dev/null || { sleep 0.5; rm -rf "$work" || true; }; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP PIPE

# The core and every process of its browser: those below the core, and those the browser
# started apart from it (its crash handler), found by the private home in their command line.
program_processes() {
    {
        echo "$pid"
        descendants_of "$pid"
        processes_naming "$home"
    } | sort -un
}

# What a process is: the core, the browser, or a browser helper by its --type.
label_of() {
    local args type=""
    [[ "$1" == "$pid" ]] && { echo core; return; }
    command_line "$1"
    if [[ "$args" =~ ^[^\ ]*crashpad_handler ]]; then
        echo crashpad-handler
        return
    fi
    [[ "$args" =~ --type=([^\ ]+) ]] && type="${BASH_REMATCH[1]}"
    if [[ -z "$type" ]]; then
        echo browser
    elif [[ "$args" =~ --utility-sub-type=([^\ ]+) ]]; then
        local sub="${BASH_REMATCH[1]%.mojom.*}"
        echo "$type:${sub##*.}"
    else
        echo "$type"
    fi
}

# One line per thread: pid tid start ns-on-cpu voluntary-switches label comm wchan. Thread
# numbers are reused, so a thread is known by its number and its start time together.
sample() {
    local p t ns rest vol line comm wchan label stat start
    for p in "${procs[@]}"; do
        label="${labels[$p]}"
        for t in /proc/"$p"/task/*; do
            read -r stat 2>/dev/null <"$t/stat" || continue
            read -r -a stat <<<"${stat##*) }"
            start="${stat[19]}"
            read -r ns rest 2>/dev/null <"$t/schedstat" || continue
            vol=0
            while read -r line; do
                [[ "$line" == voluntary_ctxt_switches:* ]] && vol="${line##*[[:space:]]}"
            done 2>/dev/null <"$t/status" || true
            read -r comm 2>/dev/null <"$t/comm" || comm="?"
            wchan=""
            read -r -d '' wchan 2>/dev/null <"$t/wchan" || true
            [[ -n "$wchan" && "$wchan" != 0 ]] || wchan="-"
            wchan="${wchan%%.*}"
            echo "$p ${t##*/} $start $ns $vol $label ${comm// /_} $wchan"
        done
    done
}

# Reads two samples and prints the processes, their threads and the totals.
report() {
    local title="$1" before="$2" after="$3" seconds="$4" goal="$5"
    echo
    echo "== $title: ${seconds} s measured =="
    awk -v secs="$seconds" -v goal="$goal" '
        FNR == NR { key = $1 " " $2 " " $3; ns0[key] = $4; vol0[key] = $5; next }
        {
            pid = $1; tid = $2; key = $1 " " $2 " " $3; label[pid] = $6
            d = $4 - ((key in ns0) ? ns0[key] : 0)
            w = $5 - ((key in vol0) ? vol0[key] : 0)
            if (!(key in ns0)) born[pid]++
            cpu = 100 * d / (secs * 1e9); wake = w / secs
            pcpu[pid] += cpu; pwake[pid] += wake; nthreads[pid]++
            line[pid, nthreads[pid]] = sprintf("    %-8s %-16s %-22s %7.3f %%  %8.1f /s", tid, $7, $8, cpu, wake)
            tcpu[pid, nthreads[pid]] = cpu; twake[pid, nthreads[pid]] = wake
            if (label[pid] == "core") core += cpu; else browser += cpu
        }
        END {
            printf "%-8s %-26s %9s %12s %8s\n", "pid", "process", "CPU", "wake-ups", "threads"
            n = 0
            for (p in pcpu) order[++n] = p
            for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++)
                if (label[order[j]] == "core" || (label[order[i]] != "core" && pcpu[order[j]] > pcpu[order[i]])) {
                    t = order[i]; order[i] = order[j]; order[j] = t
                }
            for (i = 1; i <= n; i++) {
                p = order[i]
                printf "%-8s %-26s %7.3f %%  %8.1f /s %8d%s\n", p, label[p], pcpu[p], pwake[p], nthreads[p],
                       (born[p] ? sprintf("  (%d started while measured)", born[p]) : "")
                # The core shows every thread; a browser process its threads that did anything.
                for (k = 1; k <= nthreads[p]; k++)
                    if (label[p] == "core" || tcpu[p, k] >= 0.005 || twake[p, k] >= 0.5) print line[p, k]
            }
            printf "total: core %.3f %% of one core (goal below 0.2 %%: %s), browser %.3f %% (goal below %s %%: %s)\n",
                   core, (core < 0.2 ? "OK" : "ABOVE GOAL"), browser, goal, (browser < goal ? "OK" : "ABOVE GOAL")
        }' "$before" <(sort -k1,1n -k2,2n "$after")
    echo "threads: tid, name, where it sleeps, CPU in % of one core, wake-ups per second"
}

work="$(mktemp -d "${TMPDIR:-/tmp}/tovi-idle-bench.XXXXXX")"
pause_setup
start_private_xvfb || die "no private X server"
export DISPLAY="$display"
if [[ "$wm" != none ]]; then
    "$wm" >"$work/wm.log" 2>&1 &
    wm_pid=$!
    # Managing the screen: the window manager names itself on the root window.
    for ((i = 0; i < 100; i++)); do
        kill -0 "$wm_pid" 2>/dev/null || die "$wm ended: $(cat "$work/wm.log")"
        xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
        pause 0.1
    done
fi

home="$work/home"
mkdir -p "$home/appdata"
mkdir -m 700 "$home/run"
# No session bus: no tray and no notification; closing from the page still hides the window.
env HOME="$home" APPDATA="$home/appdata" XDG_RUNTIME_DIR="$home/run" DBUS_SESSION_BUS_ADDRESS=disabled: \
    LD_PRELOAD="$hidsim" HIDSIM_SCENARIO="$scenario" \
    "$binary" >"$work/stdout.log" 2>"$work/stderr.log" &
pid=$!

# The window with the loaded page: the browser's window title follows the page's.
title_re="^${app_title}( - Chromium)?\$"
win=""
for ((i = 0; i < timeout_s * 5; i++)); do
    kill -0 "$pid" 2>/dev/null || die "tovi ended early: $(tail -n 20 "$work/stderr.log")"
    win="$(xdotool search --onlyvisible --name "$title_re" 2>/dev/null | head -n 1 || true)"
    [[ -n "$win" ]] && break
    pause 0.2
done
[[ -n "$win" ]] || die "no window titled '$app_title' within ${timeout_s}s: $(tail -n 20 "$work/stderr.log")"
echo "window $win is up; settling ${settle} s, then measuring ${window_s} s"

measure() {
    local title="$1" name="$2" goal="$3"
    mapfile -t procs < <(program_processes)
    declare -gA labels=()
    local p
    for p in "${procs[@]}"; do labels[$p]="$(label_of "$p")"; done
    sample >"$work/$name.before"
    local t0="${EPOCHREALTIME/./}"
    pause "$window_s"
    sample >"$work/$name.after"
    local t1="${EPOCHREALTIME/./}"
    report "$title" "$work/$name.before" "$work/$name.after" "$(awk -v a="$t0" -v b="$t1" 'BEGIN {printf "%.3f", (b - a) / 1e6}')" "$goal"
}

pause "$settle"
measure "window shown" shown 2

# The user closes the window to the tray: Escape on the page.
xdotool windowfocus --sync "$win" 2>/dev/null || true
xdotool mousemove --window "$win" 200 200 key Escape
hidden=""
for ((i = 0; i < 50; i++)); do
    state="$(xwininfo -id "$win" 2>/dev/null || true)"
    x="$(sed -n 's/.*Absolute upper-left X: *//p' <<<"$state")"
    y="$(sed -n 's/.*Absolute upper-left Y: *//p' <<<"$state")"
    if [[ -z "$state" || "$state" == *IsUnMapped* || "$state" == *IsUnviewable* ]]; then
        hidden="unmapped"
    elif [[ -n "$x" && -n "$y" ]] && ((x <= -10000 || y <= -10000)); then
        hidden="mapped, moved off the screen to $x,$y"
    fi
    [[ -n "$hidden" ]] && break
    pause 0.1
done
[[ -n "$hidden" ]] || die "the window did not hide after Escape (without a window manager nothing minimises it)"
echo
echo "window hidden ($hidden); settling ${settle} s, then measuring ${window_s} s"
pause "$settle"
measure "window hidden" hidden 0.5
