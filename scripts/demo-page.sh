#!/usr/bin/env bash
# The line's live page: two stations (line-1 and line-2, each with three virtual boards, a few of
# them with faults) record into one SQLite database while `velkora-records serve` shows it; the
# page's address is printed, and its numbers change as each round of runs is recorded. Rounds go
# on until Ctrl+C (or ROUNDS=N rounds). LISTEN=ADDRESS:PORT (127.0.0.1:8080 unless given); BUILD=FOLDER
# (build, Release, unless given).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
build=${BUILD:-build}
# A build folder given is taken as it is configured.
[ -n "${BUILD:-}" ] || cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target velkora-station velkora-board velkora-records
board_exe=$(find "$build" -type f -name velkora-board -perm -u+x | head -n 1)
listen=${LISTEN:-127.0.0.1:8080}
rounds=${ROUNDS:-0}

work=$(mktemp -d)
record="sqlite:$work/line.sqlite"
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# A station of its own name: its own UTS namespace where we may (root), the machine's otherwise.
as_host() {
    local host=$1; shift
    if [ "$(id -u)" -eq 0 ] && command -v unshare >/dev/null; then
        unshare --uts sh -c 'hostname "$0"; exec "$@"' "$host" "$@"
    else
        "$@"
    fi
}

# One round: each station's boards plugged in, programmed once, the runs recorded.
round() {
    local n=$1 station faults slot
    local runs=()
    for station in line-1 line-2; do
        mkdir -p "$work/$station"
        for slot in 0 1 2; do
            faults=()
            # line-2's last slot fails every third round; line-1's first now and then.
            if [ "$station" = line-2 ] && [ "$slot" = 2 ] && [ $((n % 3)) = 0 ]; then faults=(--fault no-prompt); fi
            if [ "$station" = line-1 ] && [ "$slot" = 0 ] && [ $((n % 5)) = 4 ]; then faults=(--fault "refuse-address:0x0:1"); fi
            "$board_exe" --pace --once --link "$work/$station/board$slot" "${faults[@]}" >/dev/null 2>&1 &
            runs+=($!)
        done
    done
    sleep 0.5
    for station in line-1 line-2; do
        as_host "$station" "$build/velkora-station" examples/loader.hex examples/program.hex \
            --erase --load --verify_program --run --speed 8 --english --once \
            --ports "$work/$station/board*" --record "$record" >"$work/$station.log" 2>&1 &
        runs+=($!)
    done
    # The round's processes only: the server goes on.
    for pid in "${runs[@]}"; do wait "$pid" || true; done
}

round 1
"$build/velkora-records" serve "$record" --listen "$listen" &
pids+=($!)
sleep 1
echo
echo "The line's page: http://$listen/  (API: http://$listen/api/v1/summary, /runs, /stations, /shift)"
echo
n=2
while [ "$rounds" = 0 ] || [ "$n" -le "$rounds" ]; do
    round "$n"
    echo "round $n recorded: $("$build/velkora-records" summary "$record" | tail -n 1)"
    n=$((n + 1))
    sleep 2
done
