#!/usr/bin/env bash
# The detector table of docs/detector.md is what tools/detector-table.sh measures, row for row,
# and every row of the README's shorter table is one of those rows.
#   tests/app/scan/detector_table_check.sh THRUMLET-SCAN
set -euo pipefail
cd "$(dirname "$0")/../../.."

table() { sed -n '/^| Signal (10 s)/,/^$/p' "$1" | sed '/^$/d'; }
measured=$(tools/detector-table.sh "$1")
diff -u <(table docs/detector.md) <(echo "$measured")
summary=$(table README.md)
[ "$(wc -l <<<"$summary")" -gt 2 ] || { echo "README.md: no detector table" >&2 && exit 1; }
if unmeasured=$(grep -vxF -f <(echo "$measured") <<<"$summary"); then
    echo "README.md: rows that tools/detector-table.sh does not measure:" >&2
    echo "$unmeasured" >&2
    exit 1
fi
