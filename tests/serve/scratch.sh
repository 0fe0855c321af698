# Sourced by the serve tests: a scratch folder $work, and the processes
# started in pids, killed and the folder removed when the test ends.

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -KILL "$p" 2> /dev/null; done
  wait 2> /dev/null
  rm -rf "$work"
}
trap cleanup EXIT
