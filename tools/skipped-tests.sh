#!/bin/sh
# One line after make test: how many tests the trees skipped, and why, from the last
# ctest log of each tree given.
for tree in "$@"; do
  log="$tree/Testing/Temporary/LastTest.log"
  [ -f "$log" ] && cat "$log"
done | awk '
  reason_next { reasons[$0]++; total++; reason_next = 0; next }
  /: Skipped$/ { reason_next = 1 }
  END {
    if (total == 0) { print "make test: no test skipped"; exit }
    line = "make test: " total " test" (total == 1 ? "" : "s") " skipped:"
    sep = " "
    for (r in reasons) {
      hint = ""
      if (r ~ /fixtures|test images/) hint = " (cmake -DPIXFEED_FIXTURES_DIR=<libtiff test images>)"
      line = line sep reasons[r] " x " r hint
      sep = "; "
    }
    print line
  }'
