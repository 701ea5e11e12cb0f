#!/usr/bin/env bash
# Start-up of the real program with the simulated mouse, headful on a private X server, set
# beside a bare Chromium app window with an empty page started the same way on the same machine.
#
#   bench/startup.sh [N]          N starts of tovi: start to ready, and the core's VmRSS
#   bench/startup.sh --bare [N]   N starts of the bare Chromium app window: start to ready
#   bench/startup.sh --pair [N]   N pairs, tovi then bare: both medians and their ratio
#                                 (goal: tovi at most 1.3 times the bare window)
#
# Ready means the page itself is loaded:
#   tovi  the browser lists a page on http://tovi.invalid/ whose title is the application name,
#         which the page sets from the core's settings answer: the page's own scripts ran and the
#         core answered. The title of whatever the window showed first (a "New Tab" page, the
#         start page of the app window) never counts, nor does the document's own title.
#   bare  the browser lists the window's data: page with the title that page declares.
# Both are asked the same way: every 20 ms, with shell built-ins only (no process is started
# while waiting), read the debugging port from the profile's DevToolsActivePort, then get
# /json/list from it over /dev/tcp. The port comes from --remote-debugging-port=0, added to
# the program through TOVI_TEST_BROWSER_ARGS as the end-to-end tests do; the bare window gets
# the same argument and the profile, size and process arguments of shell/browser_process.cpp
# (not the off-screen start or the window class, which only the program's window needs).
#
# tovi runs without the r option, so its data folder is the per-user one below APPDATA, which it
# brings up to date from its store at every start. Each start gets a new home (a first start:
# full restore, runtime unpacked, new browser profile) unless STARTUP_DATA names a folder to
# keep the homes in: then the first call primes it with one start of each that is not counted,
# and every counted start is a usual later start (front-end checked, profile present).
#
# Environment: TOVI_BINARY (default build/default/core/tovi), TOVI_HIDSIM (default
# build/default/tests/hidsim/libhidsim_preload.so), TOVI_CHROMIUM (the browser, as for the
# program; default chromium on PATH), STARTUP_TIMEOUT (seconds per start, default 30), SETTLE
# (seconds between ready and the memory reading of tovi, default 1), STARTUP_DISPLAY (an X
# display to use instead of starting a private Xvfb), STARTUP_DATA (see above).
set -euo pipefail
export LC_ALL=C

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
mode=tovi
case "${1:-}" in
--bare) mode=bare; shift ;;
--pair) mode=pair; shift ;;
esac
runs="${1:-5}"
binary="${TOVI_BINARY:-$repo/build/default/core/tovi}"
hidsim="${TOVI_HIDSIM:-$repo/build/default/tests/hidsim/libhidsim_preload.so}"
scenario="$repo/tests/hidsim/scenarios/demo.json"
timeout_s="${STARTUP_TIMEOUT:-30}"
settle="${SETTLE:-1}"
keep="${STARTUP_DATA:-}"
app_origin="http://tovi.invalid/"
# The title the app page takes from the core's settings answer: the built-in application name
# (the data folder holds no settings file).
app_title="$(sed -n 's/.*kBuiltInAppName = "\(.*\)";.*/\1/p' "$repo/core/app_config.h")"
bare_title="ready"
bare_url="data:text/html,<title>$bare_title</title>"

die() { echo "startup.sh: $*" >&2; exit 1; }
[[ "$runs" =~ ^[1-9][0-9]*$ ]] || die "N must be a positive number, not '$runs'"
[[ -n "$app_title" ]] || die "cannot read the application name from core/app_config.h"
if [[ "$mode" != bare ]]; then
    [[ -x "$binary" ]] || die "no program at $binary (build it or set TOVI_BINARY)"
    [[ -f "$hidsim" ]] || die "no simulated bus at $hidsim (build hidsim_preload or set TOVI_HIDSIM)"
fi
chromium="${TOVI_CHROMIUM:-$(command -v chromium || true)}"
[[ -x "$chromium" ]] || die "no chromium (install it or set TOVI_CHROMIUM)"
# shellcheck source=bench/script_helpers.sh
source "$repo/bench/script_helpers.sh"

work=""
xvfb_pid=""
pid=""
folder=""
descendants=()

# True while process $1 runs (an ended process waiting to be reaped does not count).
running() {
    local stat
    read -r stat 2>/dev/null <"/proc/$1/stat" || return 1
    stat="${stat##*) }"
    [[ "${stat:0:1}" != Z ]]
}

# Ends the started program and what it started: the program first, then anything left of its
# browser (a browser ends cleanly on TERM and takes its helpers with it), firmly after 3 s.
stop_program() {
    [[ -n "$pid" ]] || return 0
    mapfile -t descendants < <({ descendants_of "$pid"; [[ -z "$folder" ]] || processes_naming "$folder"; } | sort -un)
    local p i alive
    kill -TERM "$pid" 2>/dev/null || true
    for ((i = 0; i < 60; i++)); do
        running "$pid" || break
        pause 0.05
    done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    for p in "${descendants[@]}"; do kill -TERM "$p" 2>/dev/null || true; done
    for ((i = 0; i < 60; i++)); do
        alive=0
        for p in "${descendants[@]}"; do running "$p" && alive=1; done
        ((alive)) || break
        pause 0.05
    done
    for p in "${descendants[@]}"; do kill -KILL "$p" 2>/dev/null || true; done
    pid=""
}

cleanup() {
    stop_program
    stop_private_xvfb
    if [[ -n "$work" ]]; then rm -rf "$work" 2>/dev/null || { sleep 0.5; rm -rf "$work" || true; }; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP PIPE

work="$(mktemp -d "${TMPDIR:-/tmp}/tovi-startup-bench.XXXXXX")"
pause_setup

if [[ -n "${STARTUP_DISPLAY:-}" ]]; then
    display="$STARTUP_DISPLAY"
else
    start_private_xvfb || die "no private X server"
fi

# Microseconds since the epoch, in $now (no subshell).
now_us() { now="${EPOCHREALTIME/./}"; }

# The browser's target list, in $body; fails while the browser does not answer.
list_targets() {
    local port="$1" fd line length=0
    { exec {fd}<>"/dev/tcp/127.0.0.1/$port"; } 2>/dev/null || return 1
    printf 'GET /json/list HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n' >&"$fd" 2>/dev/null || { exec {fd}<&-; return 1; }
    body=""
    while IFS= read -r -t 1 -u "$fd" line; do
        line="${line%$'\r'}"
        [[ -z "$line" ]] && break
        [[ "${line,,}" == content-length:* ]] && length="${line#*:}"
    done
    length="${length// /}"
    ((length > 0)) && IFS= read -r -d '' -N "$length" -t 1 -u "$fd" body || true
    exec {fd}<&-
    [[ -n "$body" ]]
}

# True when $body lists a page whose URL starts with $1 and whose title is exactly $2. The
# browser writes each target's keys in sorted order: title, type, url follow each other.
lists_page() {
    local rest="$body" re='"title": "([^"]*)",[[:space:]]*"type": "([^"]*)",[[:space:]]*"url": "([^"]*)"'
    while [[ "$rest" =~ $re ]]; do
        if [[ "${BASH_REMATCH[2]}" == page && "${BASH_REMATCH[3]}" == "$1"* && "${BASH_REMATCH[1]}" == "$2" ]]; then
            return 0
        fi
        rest="${rest#*"${BASH_REMATCH[0]}"}"
    done
    return 1
}

# Starts one program ($1: tovi or bare) in the folder $2; sets pid, port_file, want_url, want_title.
start_one() {
    local what="$1" home="$2"
    mkdir -p "$home/appdata"
    [[ -d "$home/run" ]] || mkdir -m 700 "$home/run"
    local common=(HOME="$home" APPDATA="$home/appdata" XDG_RUNTIME_DIR="$home/run" DISPLAY="$display"
                  DBUS_SESSION_BUS_ADDRESS=disabled:)
    if [[ "$what" == tovi ]]; then
        # No data folder given: the per-user one, brought up to date at every start as a user's is.
        port_file="$home/appdata/$app_title/browser/DevToolsActivePort"
        rm -f "$port_file"
        want_url="$app_origin"
        want_title="$app_title"
        now_us
        start_us="$now"
        env "${common[@]}" LD_PRELOAD="$hidsim" HIDSIM_SCENARIO="$scenario" HIDSIM_FAST=1 \
            TOVI_CHROMIUM="$chromium" TOVI_TEST_BROWSER_ARGS="--remote-debugging-port=0" \
            "$binary" >"$home/stdout.log" 2>"$home/stderr.log" &
    else
        port_file="$home/profile/DevToolsActivePort"
        rm -f "$port_file"
        want_url="data:"
        want_title="$bare_title"
        local args=(--user-data-dir="$home/profile" --no-first-run --no-default-browser-check
                    --disable-background-networking --disable-component-update --disable-sync
                    --disable-default-apps --disable-extensions --disable-features=Translate,MediaRouter
                    --password-store=basic --hide-crash-restore-bubble --window-size=1200,900
                    --disable-site-isolation-trials --renderer-process-limit=1
                    "--app=$bare_url" --remote-debugging-port=0)
        ((EUID == 0)) && args+=(--no-sandbox)
        now_us
        start_us="$now"
        env "${common[@]}" "$chromium" "${args[@]}" >"$home/stdout.log" 2>"$home/stderr.log" &
    fi
    pid=$!
}

# Waits until the started program's page is ready; sets ready_ms.
wait_ready() {
    local label="$1" home="$2" port="" deadline code
    deadline=$((start_us + timeout_s * 1000000))
    while now_us; ((now < deadline)); do
        if ! kill -0 "$pid" 2>/dev/null; then
            wait "$pid" && code=0 || code=$?
            pid=""
            die "$label: ended early (exit $code): $(tail -n 20 "$home/stderr.log")"
        fi
        if [[ -z "$port" && -s "$port_file" ]]; then
            read -r port <"$port_file" || true
            [[ "$port" =~ ^[0-9]+$ ]] || port=""
        fi
        if [[ -n "$port" ]] && list_targets "$port" && lists_page "$want_url" "$want_title"; then
            now_us
            ready_ms=$(((now - start_us) / 1000))
            return 0
        fi
        pause 0.02
    done
    die "$label: no ready page within ${timeout_s}s: $(tail -n 20 "$home/stderr.log")"
}

vmrss_kb() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status" 2>/dev/null; }

median() { sort -n | awk '{v[NR] = $1} END {if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

# The folder of one start: kept under STARTUP_DATA, else new each time.
folder_for() {
    if [[ -n "$keep" ]]; then
        folder="$keep/$1"
    else
        folder="$work/$1-$2"
    fi
    mkdir -p "$folder"
}

# One start of $1 (tovi or bare), number $2; prints its line and appends to the figures.
tovi_ms=()
bare_ms=()
rss_kb=()
run_one() {
    local what="$1" n="$2"
    folder_for "$what" "$n"
    start_one "$what" "$folder"
    wait_ready "$what start $n" "$folder"
    if [[ "$what" == tovi ]]; then
        tovi_ms+=("$ready_ms")
        if [[ "$mode" == tovi ]]; then
            sleep "$settle"
            local rss
            rss="$(vmrss_kb "$pid")"
            [[ -n "$rss" ]] || die "tovi start $n: cannot read the memory of tovi ($pid)"
            rss_kb+=("$rss")
            printf 'run %d: tovi ready after %d ms, core VmRSS %d kB\n' "$n" "$ready_ms" "$rss"
        else
            printf 'run %d: tovi ready after %d ms\n' "$n" "$ready_ms"
        fi
    else
        bare_ms+=("$ready_ms")
        printf 'run %d: bare Chromium app window ready after %d ms\n' "$n" "$ready_ms"
    fi
    stop_program
    [[ -n "$keep" ]] || rm -rf "$folder" 2>/dev/null || true
}

# A kept folder is primed once, so that every counted start is a later start.
prime() {
    [[ -n "$keep" && ! -e "$keep/$1/.primed" ]] || return 0
    local saved_tovi=("${tovi_ms[@]}") saved_bare=("${bare_ms[@]}") saved_mode="$mode"
    mode=prime
    run_one "$1" 0 >/dev/null
    tovi_ms=("${saved_tovi[@]}")
    bare_ms=("${saved_bare[@]}")
    mode="$saved_mode"
    : >"$keep/$1/.primed"
}

case "$mode" in
tovi) prime tovi ;;
bare) prime bare ;;
pair) prime tovi; prime bare ;;
esac

for ((run = 1; run <= runs; run++)); do
    case "$mode" in
    tovi) run_one tovi "$run" ;;
    bare) run_one bare "$run" ;;
    pair) run_one tovi "$run"; run_one bare "$run" ;;
    esac
done

start_kind="first starts (new data folder and profile each)"
[[ -n "$keep" ]] && start_kind="later starts (data folder and profile kept)"
case "$mode" in
tovi)
    printf 'median over %d %s: start to app page ready %s ms, core VmRSS %s kB\n' "$runs" "$start_kind" \
        "$(printf '%s\n' "${tovi_ms[@]}" | median)" "$(printf '%s\n' "${rss_kb[@]}" | median)"
    ;;
bare)
    printf 'median over %d %s: bare Chromium app window ready %s ms\n' "$runs" "$start_kind" \
        "$(printf '%s\n' "${bare_ms[@]}" | median)"
    ;;
pair)
    t="$(printf '%s\n' "${tovi_ms[@]}" | median)"
    b="$(printf '%s\n' "${bare_ms[@]}" | median)"
    pairs="$(for ((i = 0; i < runs; i++)); do awk -v t="${tovi_ms[i]}" -v b="${bare_ms[i]}" 'BEGIN {print t / b}'; done | median)"
    awk -v n="$runs" -v kind="$start_kind" -v t="$t" -v b="$b" -v p="$pairs" 'BEGIN {
        r = t / b
        printf "median over %d pairs of %s: tovi %s ms, bare Chromium app window %s ms: ratio of medians %.2f, median of pair ratios %.2f (goal: at most 1.3) %s\n",
            n, kind, t, b, r, p, (p <= 1.3 ? "OK" : "ABOVE GOAL")
    }'
    ;;
esac
