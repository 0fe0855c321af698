# Sourced by the serve tests that speak HTTP to a server on 127.0.0.1:$port:
# the count of failures, and a client through bash's /dev/tcp.

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# http METHOD PATH [BODY]: prints the status, a tab, and the body.
http() {
  local answer body=${3:-}
  { exec 3<> "/dev/tcp/127.0.0.1/$port"; } 2> /dev/null || { printf '000\t\n'; return; }
  printf '%s %s HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Type: application/json\r\nContent-Length: %d\r\n\r\n%s' \
    "$1" "$2" "${#body}" "$body" >&3 2> /dev/null
  answer=$(cat <&3 2> /dev/null)
  exec 3<&-
  local status=${answer#HTTP/1.1 }
  printf '%s\t%s\n' "${status%% *}" "${answer#*$'\r\n\r\n'}"
}
