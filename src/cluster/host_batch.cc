#include "cluster/host_batch.h"

#include <charconv>

#include "common/format.h"
#include "common/quote.h"

namespace savr::cluster {
namespace {

constexpr std::string_view kFrameMagic = "savr-batch-result ";

// The script's fixed part. The outputs wait in files of a private directory
// until their command ends (bash variables cannot hold NUL bytes); the
// directory goes, with every output in it, on every exit the shell can see,
// and a lost session ends the script at its next write (SIGPIPE). The ended
// commands report on a fifo, which also bounds how many run at once without
// `wait -n` (bash 4.3). Each text runs with `$SHELL -c`, as sshd runs a remote
// command, with standard input from /dev/null as ssh gives it. The running
// commands do not hold the session's output, so the session ends with the
// script. Beside the commands themselves, a result costs one `stat` and two
// `head` on the host: each output is cut at the size its header gives, so
// that a process a command left behind, still writing, cannot shift the
// frames that follow.
constexpr std::string_view kScriptBody = R"(dir=$(mktemp -d "${TMPDIR:-/tmp}/savr-batch.XXXXXXXX") || exit 125
trap 'rm -rf "$dir"' EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 141' PIPE
trap 'exit 143' TERM
mkfifo "$dir/ended" && exec 3<>"$dir/ended" || exit 125
run() {
  if (( combined[$1] )); then
    : >"$dir/$1.err"
    "${SHELL:-bash}" -c "${texts[$1]}" </dev/null >"$dir/$1.out" 2>&1
  else
    "${SHELL:-bash}" -c "${texts[$1]}" </dev/null >"$dir/$1.out" 2>"$dir/$1.err"
  fi
  echo "$1 $?" >&3
}
next=0
running=0
while (( next < ${#texts[@]} || running > 0 )); do
  while (( next < ${#texts[@]} && running < max )); do
    run "$next" </dev/null >/dev/null 2>&1 &
    next=$((next + 1))
    running=$((running + 1))
  done
  read -r index status <&3 || exit 125
  running=$((running - 1))
  sizes=($(stat -c %s "$dir/$index.out" "$dir/$index.err")) || exit 125
  printf 'savr-batch-result %d %d %d %d\n' "$index" "$status" "${sizes[@]}"
  head -c "${sizes[0]}" "$dir/$index.out"
  head -c "${sizes[1]}" "$dir/$index.err"
done
)";

bool ParseNumber(std::string_view& text, size_t& value) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end == text.data()) return false;
  text.remove_prefix(static_cast<size_t>(end - text.data()));
  return true;
}

}  // namespace

std::string HostBatchScript(const std::vector<const ProcessRequest*>& commands, size_t max_at_once) {
  // In braces, so bash reads the whole script before it runs any of it.
  std::string script = Sprintf("{\nmax=%d\ntexts=(\n", max_at_once);
  std::string combined = "combined=(";
  for (const ProcessRequest* command : commands) {
    script += ShellWord(command->argv.back()) + "\n";
    combined += command->combine_output ? " 1" : " 0";
  }
  script += ")\n" + combined + " )\n";
  script += kScriptBody;
  return script + "}\n";
}

ProcessRequest HostBatchRequest(const std::vector<const ProcessRequest*>& commands, size_t max_at_once) {
  ProcessRequest request;
  request.argv.assign(commands.front()->argv.begin(), commands.front()->argv.end() - 1);
  request.argv.push_back("bash -s");
  request.input = HostBatchScript(commands, max_at_once);
  request.host = commands.front()->host;
  return request;
}

BatchFrameReader::BatchFrameReader(size_t commands, std::function<void(BatchedResult)> on_result)
    : seen_(commands, false), on_result_(std::move(on_result)) {}

void BatchFrameReader::Feed(std::string_view chunk) {
  pending_.append(chunk);
  TakeFrames();
}

void BatchFrameReader::TakeFrames() {
  for (;;) {
    size_t start = pending_.find(kFrameMagic);
    if (start == std::string::npos) {
      // Keep only what may be the start of a header still arriving.
      if (pending_.size() >= kFrameMagic.size()) pending_.erase(0, pending_.size() - kFrameMagic.size() + 1);
      return;
    }
    pending_.erase(0, start);
    size_t line_end = pending_.find('\n');
    if (line_end == std::string::npos) return;
    std::string_view fields = std::string_view(pending_).substr(kFrameMagic.size(), line_end - kFrameMagic.size());
    size_t index = 0, status = 0, out = 0, err = 0;
    bool parsed = ParseNumber(fields, index) && ParseNumber(fields, status) && ParseNumber(fields, out) &&
                  ParseNumber(fields, err) && fields.empty();
    if (!parsed || index >= seen_.size() || seen_[index]) {
      pending_.erase(0, kFrameMagic.size());
      continue;
    }
    size_t body = line_end + 1;
    if (pending_.size() - body < out + err) return;
    BatchedResult result;
    result.Index = index;
    result.Stdout = pending_.substr(body, out);
    result.Stderr = pending_.substr(body + out, err);
    if (status != 0) result.Error = Error::New(Sprintf("exit status %d", status));
    pending_.erase(0, body + out + err);
    seen_[index] = true;
    on_result_(std::move(result));
  }
}

}  // namespace savr::cluster
