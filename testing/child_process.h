#pragma once
// A program started by a test or a benchmark: its standard input and output may be pipes, its
// output is read line by line with generous time-outs, and it never outlives its owner.
#include <sys/types.h>

#include <string>
#include <vector>

namespace talvern::testing {

class ChildProcess {
 public:
  // Which of its standard streams are pipes to us; the others are ours.
  enum class Pipes { kNone, kOutput, kInputAndOutput };

  // argv[0] is looked up on PATH unless it holds a '/'.
  explicit ChildProcess(const std::vector<std::string>& argv, Pipes pipes = Pipes::kInputAndOutput);
  // Closes its input and ends it when still running (SIGTERM, then SIGKILL after 10 s).
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Started and not yet waited for.
  bool Started() const { return pid_ > 0; }
  // Its process id while started (benchmarks read its figures from /proc).
  pid_t Pid() const { return pid_; }
  // Started and not yet ended.
  bool Running();

  // Writes the line and its newline to its input.
  void Send(const std::string& line);
  // The next line of its output, or "" after the time-out or at the end of the output.
  std::string ReadLine(int timeoutMs = 20000);
  // Reads lines until one contains the text; returns that line, or "" after the time-out.
  std::string WaitFor(const std::string& text, int timeoutMs = 20000);
  // Sends a command and returns the next line.
  std::string Ask(const std::string& line);

  void Kill(int signal);
  // Waits for its end without limit; its status in waitpid form.
  int Wait();
  // True when it ended within the time; its status (waitpid form) then in *status.
  bool WaitForExit(int timeoutMs, int* status = nullptr);
  // Its exit code, 128 + the signal that ended it, or -1 while it still runs after the time-out.
  int ExitCode(int timeoutMs);

 private:
  pid_t pid_ = -1;
  int toChild_ = -1;
  int fromChild_ = -1;
  std::string buffer_;
};

}  // namespace talvern::testing
