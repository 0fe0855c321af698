#!/usr/bin/env bash
# Memory of a long-running `veltran serve`: a million requests whose texts
# are all distinct (retrievals with new words, queries with unknown fields of
# new names, additions refused for symbols of new names), on loopback
# (127.0.0.1 only), with the server's resident memory after the first 1,000
# requests, a few times more up to 50,000, every 100,000 and at the end.
#   bench/serve_soak.sh [REQUESTS] [CLIENTS]    (default 1000000 8; at most 30 minutes)
set -euo pipefail
cd "$(dirname "$0")/.."
requests=${1:-1000000}
clients=${2:-8}
. bench/serve_common.sh
cp examples/helpdesk.case "$work/helpdesk.case"
# As many server threads as clients: each thread's own memory (its record
# pool, its allocator arena) is then in use from the first requests on, so
# that the figure after the first thousand is the warm server's.
startserver "$work/helpdesk.case" --threads "$clients"
echo "soak of $requests requests, $clients clients, on examples/helpdesk.case:"
"$build/bench/bench_serve" "$port" - "$clients" "$requests" 1800 --soak "$serverpid"
stopserver
cmp -s examples/helpdesk.case "$work/helpdesk.case" && echo "  the case file is unchanged"
