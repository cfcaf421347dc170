#!/usr/bin/env bash
# SHA-256 throughput of our two block functions beside sha256sum's, on one file
# (default: 256 MiB of random bytes made for the run). Build first (scripts/test.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
bench=build/bin/bench-sha256
[ -x "$bench" ] || { echo "build first: $bench is missing" >&2; exit 2; }

file=${1:-}
if [ -z "$file" ]; then
  file=$(mktemp)
  trap 'rm -f "$file"' EXIT
  head -c $((256 * 1024 * 1024)) /dev/urandom > "$file"
fi
bytes=$(stat -c %s "$file")

"$bench" "$file"
cat "$file" > /dev/null  # the file is in the page cache for both
start=$(date +%s%N)
sum=$(sha256sum "$file" | cut -d' ' -f1)
end=$(date +%s%N)
awk -v b="$bytes" -v ns=$((end - start)) -v s="$sum" \
  'BEGIN { printf "%-10s %10.1f MiB/s  %s\n", "sha256sum", b / 1048576 / (ns / 1e9), s }'
