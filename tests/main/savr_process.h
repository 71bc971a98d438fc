/*
 * RunSavr makes a fresh temporary directory, has SpawnSavr start the binary with stdout and stderr
 * sent to two files there, waits for the child to end, reads both files back and deletes them.
 * With files in place of pipes the child can print any amount without the parent having to drain
 * it meanwhile.
 */
#pragma once
// Runs the built savr binary (SAVR_BINARY) as a child process and captures
// what it printed, its exit status and its process ID.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace savr::testing {

// pid stays 0 when no temporary directory could be made and is -1 when the spawn failed; status is
// -1 in both cases.
struct SavrRun {
  int status = -1;  // exit status, -1 when it did not exit normally
  int pid = 0;
  std::string out;
  std::string err;
};

inline std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline std::string SavrBinary() {
  const char* binary = std::getenv("SAVR_BINARY");
  return binary != nullptr ? binary : "savr";
}

// Starts savr with the arguments, output going to the two files.
inline pid_t SpawnSavr(const std::vector<std::string>& args, const std::string& out_path, const std::string& err_path) {
  std::string binary = SavrBinary();
  std::vector<std::string> words = {"savr"};
  words.insert(words.end(), args.begin(), args.end());
  // These pointers lead into the strings of words, so words must stay unchanged until posix_spawn
  // has returned. The null pointer at the end marks the end of the list.
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  if (posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

inline SavrRun RunSavr(const std::vector<std::string>& args) {
  char dir[] = "/tmp/savr-run-XXXXXX";
  SavrRun run;
  if (mkdtemp(dir) == nullptr) return run;
  std::string out_path = std::string(dir) + "/out", err_path = std::string(dir) + "/err";
  run.pid = SpawnSavr(args, out_path, err_path);
  int wait_status = 0;
  // A child ended by a signal fails WIFEXITED, so status keeps its -1.
  if (run.pid > 0 && waitpid(run.pid, &wait_status, 0) == run.pid && WIFEXITED(wait_status)) {
    run.status = WEXITSTATUS(wait_status);
  }
  run.out = ReadWholeFile(out_path);
  run.err = ReadWholeFile(err_path);
  // rmdir takes only an empty directory, so both files go first.
  std::remove(out_path.c_str());
  std::remove(err_path.c_str());
  rmdir(dir);
  return run;
}

}  // namespace savr::testing
