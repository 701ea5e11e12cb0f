#!/usr/bin/env bash
# Start-up of the real program with the simulated mouse: the time from start until the window
# shows the loaded front-end, and the core's resident memory (VmRSS of the tovi process, not
# the browser's) with the window up. Runs N starts (default 5), each on a new temporary data
# folder, and prints the medians.
#
#   bench/startup.sh [N]
#
# Environment: TOVI_BINARY (default build/default/core/tovi), TOVI_HIDSIM (default
# build/default/tests/hidsim/libhidsim_preload.so), STARTUP_TIMEOUT (seconds per start,
# default 30), SETTLE (seconds between ready and the memory reading, default 1).
#
# The core writes no log line when it sends "AppReady" (it does so right after showing the
# window), so "ready" here is when the browser reports the app page on http://tovi.invalid/
# with the title the page sets from the settings the core answers (once it starts on
# "AppReady", or on its own 100 ms fallback) in place of the document's own title. The browser's debugging port is added through
# TOVI_TEST_BROWSER_ARGS only, as the end-to-end tests do.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
runs="${1:-5}"
binary="${TOVI_BINARY:-$repo/build/default/core/tovi}"
hidsim="${TOVI_HIDSIM:-$repo/build/default/tests/hidsim/libhidsim_preload.so}"
scenario="$repo/tests/hidsim/scenarios/demo.json"
timeout_s="${STARTUP_TIMEOUT:-30}"
settle="${SETTLE:-1}"
app_origin="http://tovi.invalid/"
# The title in the page's own document, replaced once the page has the core's answer.
first_title="$(sed -n 's:.*<title>\(.*\)</title>.*:\1:p' "$repo/resources/app/index.html" | head -n 1)"

die() { echo "startup.sh: $*" >&2; exit 1; }
[[ "$runs" =~ ^[1-9][0-9]*$ ]] || die "N must be a positive number, not '$runs'"
[[ -x "$binary" ]] || die "no program at $binary (build it or set TOVI_BINARY)"
[[ -f "$hidsim" ]] || die "no simulated bus at $hidsim (build hidsim_preload or set TOVI_HIDSIM)"
[[ -f "$scenario" ]] || die "no scenario at $scenario"
command -v curl >/dev/null || die "curl is needed"
command -v jq >/dev/null || die "jq is needed"

work=""
pid=""
descendants=()

# Every process below $1 (the browser and its helpers), children first found first.
collect_descendants() {
    local child
    for child in $(pgrep -P "$1" 2>/dev/null || true); do
        descendants+=("$child")
        collect_descendants "$child"
    done
}

# Ends the program politely, then firmly; then whatever it started that outlived it.
stop_program() {
    [[ -n "$pid" ]] || return 0
    descendants=()
    collect_descendants "$pid"
    if kill -0 "$pid" 2>/dev/null; then
        kill -TERM "$pid" 2>/dev/null || true
        local i
        for ((i = 0; i < 100; i++)); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
        kill -0 "$pid" 2>/dev/null && kill -KILL "$pid" 2>/dev/null || true
    fi
    wait "$pid" 2>/dev/null || true
    local d
    for d in "${descendants[@]}"; do kill -TERM "$d" 2>/dev/null || true; done
    sleep 0.2
    for d in "${descendants[@]}"; do kill -KILL "$d" 2>/dev/null || true; done
    pid=""
}

cleanup() {
    stop_program
    if [[ -n "$work" ]]; then rm -rf "$work" 2>/dev/null || { sleep 0.5; rm -rf "$work" || true; }; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

now_ns() { date +%s%N; }

# The debugging port the browser chose (port 0 makes it write DevToolsActivePort).
debug_port() {
    local file
    file="$(find "$1" -name DevToolsActivePort -print -quit 2>/dev/null || true)"
    [[ -n "$file" ]] && head -n 1 "$file"
}

# True once the browser lists the app page with its document loaded.
page_ready() {
    local port="$1" list
    list="$(curl -fsS --max-time 1 "http://127.0.0.1:$port/json/list" 2>/dev/null)" || return 1
    jq -e --arg o "$app_origin" --arg first "$first_title" \
        'any(.[]; .type == "page" and (.url | startswith($o)) and (.title != "") and (.title != $first)
                  and (.title != .url) and ((.url | ltrimstr("http://")) != .title))' <<<"$list" >/dev/null
}

vmrss_kb() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status" 2>/dev/null; }

median() { sort -n | awk '{v[NR] = $1} END {if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

work="$(mktemp -d "${TMPDIR:-/tmp}/tovi-startup-bench.XXXXXX")"
times_ms=()
rss_kb=()

for ((run = 1; run <= runs; run++)); do
    home="$work/run$run"
    mkdir -p "$home/appdata"
    mkdir -m 700 "$home/run"
    data="$home/data"
    log="$home/stderr.log"

    start=$(now_ns)
    env HOME="$home" APPDATA="$home/appdata" XDG_RUNTIME_DIR="$home/run" \
        LD_PRELOAD="$hidsim" HIDSIM_SCENARIO="$scenario" HIDSIM_FAST=1 \
        TOVI_TEST_BROWSER_ARGS="--headless=new --remote-debugging-port=0" \
        "$binary" -r "$data" >"$home/stdout.log" 2>"$log" &
    pid=$!

    deadline=$((start + timeout_s * 1000000000))
    port=""
    ready=""
    while (($(now_ns) < deadline)); do
        if ! kill -0 "$pid" 2>/dev/null; then
            wait "$pid" && code=0 || code=$?
            pid=""
            die "run $run: tovi ended early (exit $code): $(tail -n 20 "$log")"
        fi
        [[ -n "$port" ]] || port="$(debug_port "$home" || true)"
        if [[ -n "$port" ]] && page_ready "$port"; then
            ready=$(now_ns)
            break
        fi
        sleep 0.02
    done
    [[ -n "$ready" ]] || die "run $run: no app page within ${timeout_s}s: $(tail -n 20 "$log")"

    sleep "$settle"
    rss="$(vmrss_kb "$pid")"
    [[ -n "$rss" ]] || die "run $run: cannot read the memory of tovi ($pid)"
    ms=$(((ready - start) / 1000000))
    times_ms+=("$ms")
    rss_kb+=("$rss")
    printf 'run %d: ready after %d ms, core VmRSS %d kB\n' "$run" "$ms" "$rss"

    stop_program
    rm -rf "$home" 2>/dev/null || true
done

printf 'median over %d starts: start to app page ready %s ms, core VmRSS %s kB\n' "$runs" \
    "$(printf '%s\n' "${times_ms[@]}" | median)" "$(printf '%s\n' "${rss_kb[@]}" | median)"
