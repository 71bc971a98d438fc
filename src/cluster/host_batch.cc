#include "cluster/host_batch.h"

#include <algorithm>
#include <charconv>
#include <random>

#include "common/format.h"
#include "common/quote.h"

namespace savr::cluster {
namespace {

// The script's fixed part. Its first line ends whatever a login script
// printed without a line break, so that its frames start lines. The outputs
// wait in files of a private directory until their command ends (bash
// variables cannot hold NUL bytes); a directory that cannot be made is
// reported in a frame of its own. Each text runs with `$SHELL -c`, as sshd
// runs a remote command, with standard input from /dev/null as ssh gives it,
// in a process group of its own (job control on for that start only). The
// ended commands report on a fifo, which also bounds how many run at once
// without `wait -n` (bash 4.3). A second without a report, the script looks
// for a command's shell that ended unreported (killed): its group is ended and
// it is reported killed with its shell's status. A watcher reads the
// session's input: its end (the round stopped, or the session lost) stops the
// script. On every exit the shell can see, the running commands' groups are
// ended (TERM, KILL 5 s later) and the directory goes with every output in it;
// a lost session also ends the script at its next write (SIGPIPE). The
// running commands do not hold the session's output, so the session ends
// with the script. Beside the commands themselves, a result costs one `stat`
// and two `head` on the host: each output is cut at the size its header
// gives, so that a process a command left behind, still writing, cannot shift
// the frames that follow.
constexpr std::string_view kScriptBody = R"(echo
start_failed() {
  printf '%s failed %s\n' "$nonce" "${1//$'\n'/ }"
  exit 125
}
end_groups() {
  local pid tries=50 alive
  for pid; do kill -TERM -- "-$pid" 2>/dev/null; done
  while (( tries-- > 0 )); do
    alive=0
    for pid; do kill -0 -- "-$pid" 2>/dev/null && alive=1; done
    (( alive )) || return 0
    sleep 0.1
  done
  for pid; do kill -KILL -- "-$pid" 2>/dev/null; done
}
why=$(mktemp -d "${TMPDIR:-/tmp}/savr-batch.XXXXXXXX" 2>&1) || start_failed "$why"
dir=$why
pids=()
watcher=
trap 'end_groups "${pids[@]}"; [ -n "$watcher" ] && kill "$watcher" 2>/dev/null; rm -rf "$dir"' EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 141' PIPE
trap 'exit 143' TERM
why=$(mkfifo "$dir/ended" 2>&1) || start_failed "$why"
exec 3<>"$dir/ended" 4<&0 || start_failed "unable to open $dir/ended"
{ while read -r -u 4 _; do :; done; echo stop >&3; } >/dev/null 2>&1 &
watcher=$!
run() {
  if (( combined[$1] )); then
    "${SHELL:-bash}" -c "${texts[$1]}" </dev/null >"$dir/$1.out" 2>&1 3>&- 4>&-
  else
    "${SHELL:-bash}" -c "${texts[$1]}" </dev/null >"$dir/$1.out" 2>"$dir/$1.err" 3>&- 4>&-
  fi
  local status=$?
  # the file tells an ended command from a killed one even if its report is late
  echo "$status" >"$dir/$1.status"
  echo "$1 $status" >&3
}
# Sets index and status from the next report, waiting at most $1 seconds for
# it. A report is written whole, but read takes it a byte at a time: one that
# times out in the middle of it keeps what it read, and the rest is there.
take_report() {
  local line rest
  if ! IFS= read -r -t "$1" line <&3; then
    [ -n "$line" ] || return 1
    IFS= read -r rest <&3
    line+=$rest
  fi
  index=${line%% *} status=${line#* }
}
ended() {
  [ "$1" = stop ] && exit 130
  [ -n "${pids[$1]-}" ] || return 0
  sizes=($(stat -c %s "$dir/$1.out" "$dir/$1.err")) || exit 125
  printf '%s %s %d %d %d %d\n' "$nonce" "$3" "$1" "$2" "${sizes[@]}"
  head -c "${sizes[0]}" "$dir/$1.out"
  head -c "${sizes[1]}" "$dir/$1.err"
  unset "pids[$1]"
  running=$((running - 1))
}
next=0
running=0
while (( next < ${#texts[@]} || running > 0 )); do
  while (( next < ${#texts[@]} && running < max )); do
    : >"$dir/$next.out"
    : >"$dir/$next.err"
    set -m
    run "$next" </dev/null >/dev/null 2>&1 &
    set +m
    pids[next]=$!
    next=$((next + 1))
    running=$((running + 1))
  done
  if take_report 1; then
    ended "$index" "$status" exit
    continue
  fi
  unreported=()
  for index in "${!pids[@]}"; do
    kill -0 "${pids[index]}" 2>/dev/null || unreported+=("$index")
  done
  (( ${#unreported[@]} )) || continue
  # a report its shell wrote before it ended is in the fifo: a busy host may
  # show it to a reader only a moment later, so wait a second for each
  while take_report 1; do ended "$index" "$status" exit; done
  for index in "${unreported[@]}"; do
    [ -n "${pids[index]-}" ] || continue
    wait "${pids[index]}"
    status=$?
    if [ -s "$dir/$index.status" ]; then
      read -r status <"$dir/$index.status"
      ended "$index" "$status" exit
      continue
    fi
    end_groups "${pids[index]}"
    ended "$index" "$status" killed
  done
done
exit 0
)";

bool ParseNumber(std::string_view& text, size_t& value) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end == text.data()) return false;
  text.remove_prefix(static_cast<size_t>(end - text.data()));
  return true;
}

}  // namespace

std::string NewBatchNonce() {
  std::random_device random;
  std::string nonce = "savr-batch-";
  for (int i = 0; i < 4; ++i) nonce += Sprintf("%08x", random());
  return nonce;
}

std::string HostBatchScript(const std::vector<const ProcessRequest*>& commands, size_t max_at_once,
                            const std::string& nonce) {
  // In braces, so bash reads the whole script before it runs any of it.
  std::string script = Sprintf("{\nmax=%d\nnonce=%s\ntexts=(\n", max_at_once, ShellWord(nonce));
  std::string combined = "combined=(";
  for (const ProcessRequest* command : commands) {
    script += ShellWord(command->argv.back()) + "\n";
    combined += command->combine_output ? " 1" : " 0";
  }
  script += ")\n" + combined + " )\n";
  script += kScriptBody;
  return script + "}\n";
}

ProcessRequest HostBatchRequest(const std::vector<const ProcessRequest*>& commands, size_t max_at_once,
                                const std::string& nonce) {
  ProcessRequest request;
  request.argv.assign(commands.front()->argv.begin(), commands.front()->argv.end() - 1);
  request.argv.push_back("bash -s");
  request.input = HostBatchScript(commands, max_at_once, nonce);
  request.host = commands.front()->host;
  request.stops_at_end_of_input = true;
  return request;
}

BatchFrameReader::BatchFrameReader(std::string nonce, size_t commands, std::function<void(BatchedResult)> on_result)
    : nonce_(std::move(nonce)), seen_(commands, false), on_result_(std::move(on_result)) {}

void BatchFrameReader::Feed(std::string_view chunk) {
  pending_.append(chunk);
  TakeFrames();
}

void BatchFrameReader::TakeFrames() {
  for (;;) {
    if (body_) {
      if (pending_.size() < out_size_ + err_size_) return;
      body_->Stdout = pending_.substr(0, out_size_);
      body_->Stderr = pending_.substr(out_size_, err_size_);
      pending_.erase(0, out_size_ + err_size_);
      BatchedResult result = std::move(*body_);
      body_.reset();
      if (result.Index < seen_.size()) on_result_(std::move(result));
      continue;
    }
    size_t line_end = pending_.find('\n');
    if (skipping_line_ || pending_.compare(0, std::min(pending_.size(), nonce_.size()), nonce_, 0,
                                           std::min(pending_.size(), nonce_.size())) != 0) {
      // Not a header: skipped up to its line break.
      skipping_line_ = line_end == std::string::npos;
      pending_.erase(0, skipping_line_ ? pending_.size() : line_end + 1);
      if (skipping_line_) return;
      continue;
    }
    if (line_end == std::string::npos) return;
    std::string line = pending_.substr(0, line_end);
    pending_.erase(0, line_end + 1);
    TakeHeader(std::string_view(line).substr(nonce_.size()));
  }
}

void BatchFrameReader::TakeHeader(std::string_view fields) {
  constexpr std::string_view kFailed = " failed ", kExit = " exit ", kKilled = " killed ";
  if (fields.substr(0, kFailed.size()) == kFailed) {
    if (start_failure_.empty()) start_failure_ = fields.substr(kFailed.size());
    return;
  }
  bool killed = fields.substr(0, kKilled.size()) == kKilled;
  if (!killed && fields.substr(0, kExit.size()) != kExit) return;
  fields.remove_prefix(killed ? kKilled.size() : kExit.size());
  size_t index = 0, status = 0;
  if (!ParseNumber(fields, index) || !ParseNumber(fields, status) || !ParseNumber(fields, out_size_) ||
      !ParseNumber(fields, err_size_) || !fields.empty()) {
    return;
  }
  body_.emplace();
  if (index >= seen_.size() || seen_[index]) {
    // Its bytes are read past, for no command.
    body_->Index = seen_.size();
  } else {
    seen_[index] = true;
    body_->Index = index;
  }
  if (killed) {
    body_->Error = Error::New(Sprintf(
        "the command was killed on the host before it reported its end (its shell ended with status %d)", status));
  } else if (status != 0) {
    body_->Error = Error::New(Sprintf("exit status %d", status));
  }
}

}  // namespace savr::cluster
