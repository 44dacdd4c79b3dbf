#!/usr/bin/env bash
# A long campaign of generated projects (tests/wine/campaign): for every
# code page kvnupd knows, on both images, random projects made by kvnupd
# make and run under Wine against their preview with kvrun --check. The
# test command runs a few seeds of each; this runs thousands.
#
#   bash scripts/campaign.sh [--cases N] [--dbcs-cases N] [--seconds S] [--slots K]
#                            [--first-seed F] [CODEPAGE...]
#
#   --cases N        cases per code page and image (default 200)
#   --dbcs-cases N   the same for 932, 936, 949 and 950 (default: --cases)
#   --seconds S      run for S seconds in all instead, as many cases as fit
#   --slots K        Wine sessions side by side, each with a prefix of its
#                    own (default 4)
#   --first-seed F   the first seed (default: a new one, printed); the same
#                    seeds run on both images
#   CODEPAGE...      the code pages (default: every one kvnupd knows)
#
# A failing case is printed with the command that replays it from its seed,
# made smaller and kept in build/campaign/found/CODEPAGE-SEED, a project
# with its expectation: copy it into tests/wine/campaign/corpus/ and the
# test command replays it from then on. Each chunk's log is in
# build/campaign/logs; the last lines are the cases and failures per code
# page and image. Exit 1 when any case failed.
set -euo pipefail
cd "$(dirname "$0")/.."
kelvane=$PWD
cases=200 dbcs_cases="" seconds="" slots=4 first_seed="" codepages=()
while [ $# -gt 0 ]; do
  case "$1" in
    --cases) cases=$2; shift 2 ;;
    --dbcs-cases) dbcs_cases=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --slots) slots=$2; shift 2 ;;
    --first-seed) first_seed=$2; shift 2 ;;
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    -*) echo "campaign.sh: unknown option $1" >&2; exit 2 ;;
    *) codepages+=("$1"); shift ;;
  esac
done
dbcs_cases=${dbcs_cases:-$cases}
[ ${#codepages[@]} -gt 0 ] || read -ra codepages <<<"$(bash scripts/lib/codepage-locale.sh --list | cut -d' ' -f1 | tr '\n' ' ')"
first_seed=${first_seed:-$((100000 + RANDOM * 32 + RANDOM % 32))}

bash scripts/setup.sh
KV_STEPS_LOGS=$kelvane/build
. scripts/lib/steps.sh
for preset in native i686 x86_64; do
  build "$preset" || { echo "campaign.sh: the $preset build failed" >&2; exit 1; }
done

top=$kelvane/build/campaign
rm -rf "$top/logs" "$top/slots" "$top/queue"
mkdir -p "$top/logs" "$top/slots" "$top/found"
. scripts/lib/wine-env.sh

# The prefix every slot copies (kv_wine_copy_prefix), made once.
template=$top/prefix
if [ ! -f "$template/system.reg" ]; then
  echo "== making the campaign's Wine prefix $template (a minute or more)"
  (kv_wine_start "$template" && kv_wine_stop) >"$top/prefix.log" 2>&1 || { cat "$top/prefix.log"; exit 1; }
fi

# The work, in chunks of a code page, an image and a run of seeds, taken
# by the slots in turn; with --seconds the chunks go on round the code
# pages until the time is up.
chunk=20
queue=$top/queue
: >"$queue"
if [ -z "$seconds" ]; then
  for cp in "${codepages[@]}"; do
    n=$cases
    case "$cp" in 932|936|949|950) n=$dbcs_cases ;; esac
    for ((s = 0; s < n; s += chunk)); do
      last=$((s + chunk < n ? s + chunk : n))
      for image in i686 x86_64; do
        echo "$cp $image $((first_seed + s))-$((first_seed + last - 1))" >>"$queue"
      done
    done
  done
  # The slow image's chunks first, so that no slot is left with them at the end.
  sort -k2,2 -s "$queue" -o "$queue"
fi
echo 0 >"$queue.next"
deadline=$(( $(date +%s) + ${seconds:-0} ))

take() {
  local n
  {
    flock 8
    n=$(cat "$queue.next")
    echo $((n + 1)) >"$queue.next"
  } 8>"$queue.lock"
  if [ -z "$seconds" ]; then
    sed -n "$((n + 1))p" "$queue"
  elif [ "$(date +%s)" -lt "$deadline" ]; then
    local cp=${codepages[$((n / 2 % ${#codepages[@]}))]} image=x86_64
    [ $((n % 2)) = 0 ] || image=i686
    local s=$((first_seed + n / (2 * ${#codepages[@]}) * chunk))
    echo "$cp $image $s-$((s + chunk - 1))"
  fi
}

slot() {
  local k=$1 prefix=$top/slots/prefix-$1 job cp image seeds left
  kv_wine_copy_prefix "$template" "$prefix"
  unset DISPLAY
  kv_wine_start "$prefix" >"$top/logs/slot-$k-wine.log" 2>&1 || { echo "slot $k: Wine did not start" >&2; return 1; }
  while job=$(take) && [ -n "$job" ]; do
    read -r cp image seeds <<<"$job"
    local time_limit=()
    if [ -n "$seconds" ]; then
      left=$((deadline - $(date +%s)))
      [ "$left" -gt 0 ] || break
      time_limit=(--seconds "$left")
    fi
    /usr/bin/python3 tests/wine/campaign/campaign.py run --codepage "$cp" --image "$image" --seeds "$seeds" \
      "${time_limit[@]}" --shrink --found "$top/found" \
      --kvnupd "$kelvane/build/native/tools/kvnupd/kvnupd" --tables "$kelvane/build/native/tools/kvnupd/kvnupd-codepages" \
      --kvrun "$kelvane/build/x86_64/bin/kvrun.exe" --runner "$kelvane/scripts/wine-run.sh" \
      --bare-x86_64 "$kelvane/build/x86_64/bin/update-bare.exe" \
      --bare-i686 "$kelvane/build/x86_64/bin/i686/update-bare.exe" \
      --work "$top/slots/work-$k" --summary "$top/logs/$cp-$image-$seeds.json" \
      >"$top/logs/$cp-$image-$seeds.log" 2>&1 || true
    [ ! -f "$top/logs/$cp-$image-$seeds.json" ] \
      || /usr/bin/python3 -c 'import json, sys; [print("FAILED: " + f) for f in json.load(open(sys.argv[1]))["failed"]]' \
        "$top/logs/$cp-$image-$seeds.json"
  done
  kv_wine_stop
  rm -rf "$prefix"
}

echo "== campaign: code pages ${codepages[*]}, both images, first seed $first_seed," \
     "${seconds:+$seconds s}${seconds:-$cases cases a code page ($dbcs_cases for 932, 936, 949, 950)}, $slots slots"
start=$(date +%s)
pids=()
for ((k = 1; k <= slots; k++)); do
  slot "$k" &
  pids+=($!)
  sleep 3 # one Xvfb and one prefix start at a time
done
for pid in "${pids[@]}"; do wait "$pid" || true; done
took=$(( $(date +%s) - start ))

# Each chunk leaves its figures in a summary (campaign.py --summary); one
# without it ended early, and counts as failed.
echo "== campaign: $took s, first seed $first_seed"
/usr/bin/python3 - "$top/logs" <<'EOF'
import glob, json, os, sys
logs = sys.argv[1]
rows, early = {}, 0
for log in sorted(glob.glob(os.path.join(logs, "[0-9]*.log"))):
    summary = log[:-len(".log")] + ".json"
    if not os.path.exists(summary):
        print("FAILED: %s ended before its summary:" % log)
        with open(log, "rb") as f:
            sys.stdout.write(b"".join(f.readlines()[-3:]).decode("utf-8", "replace"))
        early += 1
        continue
    with open(summary) as f:
        s = json.load(f)
    row = rows.setdefault((s["codepage"], s["image"]), [0, 0, 0.0])
    row[0] += s["cases"]
    row[1] += len(s["failed"])
    row[2] += s["seconds"]
print("%-18s %7s %7s %9s" % ("code page, image", "cases", "failed", "seconds"))
for (codepage, image), (cases, failed, seconds) in sorted(rows.items()):
    print("%-18s %7d %7d %9d" % ("%d %s" % (codepage, image), cases, failed, seconds))
cases = sum(r[0] for r in rows.values())
failed = sum(r[1] for r in rows.values())
print("%-18s %7d %7d" % ("all", cases, failed))
sys.exit(1 if failed or early else 0)
EOF
