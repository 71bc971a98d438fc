# shellcheck shell=bash
# Helpers the testbed benchmarks share; source it from bash. An environment
# (ENV below) is the text `vtbed env NAME` prints for a cluster.

# shellcheck source=scripts/lib/common.sh
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/lib/common.sh"
# A line of the benchmark's own on standard error.
note() { printf '# %s\n' "$*" >&2; }

calc() { awk "BEGIN { print $1 }"; }
num() { printf '%.2f' "$(calc "$1")"; }
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# a value an environment exports
env_value() { sed -n "s/^export $2=//p" <<<"$1"; }

# TEXT as the cluster's user in its environment. "cd ~" on a line of its
# own: joined with && it would pull a trailing "&" job into a subshell that
# keeps the caller's output pipe open. BENCH_WRAP (an array) may name a
# command to run it under (strace).
in_cluster() { # env text
  ${BENCH_WRAP[@]+"${BENCH_WRAP[@]}"} runuser -u "$(env_value "$1" PGUSER)" -- \
    bash -c "$1"$'\n'"cd ~ || exit 1"$'\n'"$2"
}

# TEXT on a host of the cluster (ssh but on the coordinator's). Its input is
# closed: ssh would otherwise read the rest of a calling loop's list.
on_host() { # env host text
  if [ "$2" = "$(hostname)" ]; then in_cluster "$1" "$3"; else in_cluster "$1" "ssh -o BatchMode=yes $2 $(printf '%q' "$3")"; fi </dev/null
}

# "content host port datadir" of a running cluster's primaries, by content.
cluster_instances() { # env
  in_cluster "$1" "psql -X -q -At -F ' ' -d postgres -c \"SELECT content, hostname, port, datadir FROM vt_segment_configuration WHERE role = 'p' ORDER BY content\""
}

# "content host port datadir" of the instances a recovery cluster
# configuration file describes: the coordinator, then per host in order one
# instance per data directory, contents counted across hosts.
layout_instances() { # recovery-cluster-config.yml
  awk '
    /^[a-z_]+:/ { key = $1; sub(/:$/, "", key) }
    key == "prefix" { prefix = $2 }
    key == "segment_port_base" { base = $2 }
    key == "coordinator_host" { chost = $2 }
    key == "coordinator_port" { cport = $2 }
    key == "coordinator_data_directory" { cdir = $2 }
    /^ *- / { if (key == "segment_hosts") hosts[nh++] = $2; else if (key == "data_directories") dirs[nd++] = $2 }
    END {
      print -1, chost, cport, cdir "/" prefix "-1"
      for (i = 0; i < nh; i++) for (k = 0; k < nd; k++) { print c + 0, hosts[i], base + k, dirs[k] "/" prefix (c + 0); c++ }
    }' "$1"
}

# Empties (creates) the data directories of INSTANCES, all at once.
empty_instances() { # env instances
  local c h p d pids=() rc=0
  while read -r c h p d; do
    on_host "$1" "$h" "rm -rf $(printf '%q' "$d") && mkdir -p $(printf '%q' "$d") && chmod 700 $(printf '%q' "$d")" &
    pids+=($!)
  done <<<"$2"
  for p in "${pids[@]}"; do wait "$p" || rc=1; done
  return $rc
}

# The engine command savr logged for the coordinator (content -1), run for
# every instance of INSTANCES at once on its host, as savr starts them: the
# stanza, configuration file, data directory and port made the instance's.
# Prints the wall time in seconds; the engines' output goes to OUT. Fails when
# one of them failed.
engine_on_all() { # env instances text out
  local script c h p d text
  script="echo \"\$EPOCHREALTIME\" >&3"$'\n'"pids=()"$'\n'
  while read -r c h p d; do
    text="$(sed -e "s#--stanza vtdb-seg-1 #--stanza vtdb-seg$c #" -e "s#pgbackrest-seg-1\.conf#pgbackrest-seg$c.conf#" \
      -e "s#--pg1-path [^ ]*#--pg1-path $d#" -e "s#--pg1-port [0-9]*#--pg1-port $p#" <<<"$3")"
    if [ "$h" = "$(hostname)" ]; then
      script+="bash -c $(printf '%q' "$text") & pids+=(\$!)"$'\n'
    else
      script+="ssh -o BatchMode=yes $h $(printf '%q' "$text") </dev/null & pids+=(\$!)"$'\n'
    fi
  done <<<"$2"
  script+="rc=0; for p in \"\${pids[@]}\"; do wait \$p || rc=1; done"$'\n'"echo \"\$EPOCHREALTIME\" >&3; exit \$rc"
  local times rc
  times="$(in_cluster "$1" "$script" 3>&1 >"$4" 2>&1)"; rc=$?
  calc "$(tail -n 1 <<<"$times") - $(head -n 1 <<<"$times")"
  return $rc
}

# The first [DEBUG] line of a savr output FILE holding every one of the
# texts, without its log prefix: the command text savr ran.
logged_command() { # file text...
  local lines
  lines="$(grep -F -- '[DEBUG]:-' "$1")"
  for t in "${@:2}"; do lines="$(grep -F -- "$t" <<<"$lines")"; done
  head -n 1 <<<"$lines" | sed 's/.*\[DEBUG\]:-//'
}

# TEXT (a savr command line) as the cluster user with every output line
# stamped (epoch seconds) into FILE, framed by "start" and "end STATUS"
# lines. Fails when savr did.
stamped_savr() { # env file text
  in_cluster "$1" "echo \"\$EPOCHREALTIME start\"
$3 2>&1 | while IFS= read -r line; do echo \"\$EPOCHREALTIME \$line\"; done
echo \"\$EPOCHREALTIME end \${PIPESTATUS[0]}\"" >"$2"
  grep -q ' end 0$' "$2"
}
# the time of the Nth line of a stamped FILE holding TEXT (default the first)
stamp() { grep -F -- "$2" "$1" | sed -n "${3:-1}p" | cut -d' ' -f1; }
# the wall time of a stamped run
stamped_total() { calc "$(tail -n 1 "$1" | cut -d' ' -f1) - $(head -n 1 "$1" | cut -d' ' -f1)"; }
