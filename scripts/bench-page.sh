#!/usr/bin/env bash
# velkora-records serve under a line's load (figures, not a test): a Release build's
# velkora-page-bench makes a record of a million runs (RUNS=N for fewer) in SQLite and PostgreSQL,
# holds 100 connections with wrk on /api/v1/summary and /api/v1/shift for 30 s each, reads the
# server's VmRSS before and after, and times 50 commits to their event. Extra arguments go to the
# bench (--seconds N, --connections N, --commits N, --only sqlite|postgresql). BUILD=FOLDER
# (build-release unless given). Prints the tables of docs/web.md's "What it costs".
set -euo pipefail
cd "$(dirname "$0")/.."
command -v wrk >/dev/null || scripts/install-deps.sh
build=${BUILD:-build-release}
[ -n "${BUILD:-}" ] || cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target velkora-page-bench
exec "$build/bench/velkora-page-bench" --runs "${RUNS:-1000000}" "$@"
