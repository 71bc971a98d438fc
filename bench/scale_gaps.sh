#!/usr/bin/env bash
# Where a savr command's time goes as instances grow: for one step of
# bench/scale_bench.sh's stamped output (OUT_DIR/size-N/STEP.out), the
# longest gaps between a line and the next one, per size side by side by the
# text of the line that opens the gap.
#   bench/scale_gaps.sh OUT_DIR STEP [COUNT]     e.g. ... /var/tmp/savr-scale.X restore 15
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: $0 OUT_DIR STEP [COUNT]" >&2; exit 2; }
OUT_DIR="$1" STEP="$2" COUNT="${3:-12}"

# "seconds<TAB>text" per line: the time until the next line, the line's
# text without savr's log prefix and with numbers of instances, times and
# labels made alike, so that the same step at two sizes matches.
gaps() {
  awk '
    NR > 1 { printf "%.2f\t%s\n", $1 - t, text }
    { t = $1; $1 = ""; text = substr($0, 2); sub(/^[0-9]+:[0-9:]+ savr:[^-]*-\[[A-Z]+\]:-/, "", text)
      gsub(/[0-9]{8}-[0-9]{6}[FIR][_0-9A-Za-z-]*/, "L", text) }' "$1"
}

sizes=()
for dir in "$OUT_DIR"/size-*; do
  [ -f "$dir/$STEP.out" ] && sizes+=("${dir##*/size-}")
done
[ ${#sizes[@]} -gt 0 ] || { echo "no $STEP.out in $OUT_DIR" >&2; exit 1; }
mapfile -t sizes < <(printf '%s\n' "${sizes[@]}" | sort -n)
largest="${sizes[-1]}"

# seconds per text, summed over the lines with that text
summed() { gaps "$1" | awk -F'\t' '{ sum[$2] += $1 } END { for (t in sum) printf "%.2f\t%s\n", sum[t], t }'; }

# The texts with the most time at the largest size, and their time at every size.
printf '%-110s' "line that opens the gap ($STEP), seconds summed over its lines"
for s in "${sizes[@]}"; do printf ' %7s' "$s inst"; done
printf '\n'
summed "$OUT_DIR/size-$largest/$STEP.out" | sort -t$'\t' -k1,1 -g -r | head -n "$COUNT" |
  while IFS=$'\t' read -r _ text; do
    # a long command shown by its start and its end (where its action is)
    if [ ${#text} -gt 110 ]; then printf '%-110s' "${text:0:50} ... ${text: -55}"; else printf '%-110s' "$text"; fi
    for s in "${sizes[@]}"; do
      printf ' %7s' "$(summed "$OUT_DIR/size-$s/$STEP.out" | TEXT="$text" awk -F'\t' '$2 == ENVIRON["TEXT"] { v = $1 } END { print (v == "" ? "-" : v) }')"
    done
    printf '\n'
  done
