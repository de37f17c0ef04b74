/*
 * Starts a program with posix_spawnp, optionally with pipes on its standard input and output, and
 * reads that output a line at a time through buffer_. ReadLine waits in poll until a newline is
 * buffered, the deadline passes or the output ends, and WaitFor and Ask build on it. Once waitpid
 * reaps the child, pid_ becomes -1, so later waits return at once and Kill does nothing. The
 * destructor closes the input, then sends SIGTERM and, after 10 s, SIGKILL, and only then closes
 * the output.
 */
#include "testing/child_process.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

extern char** environ;

namespace talvern::testing {

namespace {

using Clock = std::chrono::steady_clock;

// Negative once the deadline has passed; callers treat zero or less as the time-out.
int MillisecondsUntil(Clock::time_point end) {
  return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, Pipes pipes) {
  int in[2] = {-1, -1}, out[2] = {-1, -1};
  // When a pipe cannot be made, nothing is spawned and pid_ stays -1, so Started() is false.
  if (pipes == Pipes::kInputAndOutput && pipe(in) != 0) return;
  if (pipes != Pipes::kNone && pipe(out) != 0) {
    if (in[0] >= 0) {
      close(in[0]);
      close(in[1]);
    }
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (in[0] >= 0) {
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    // The child must not hold the write end of its own input, or it would never see the end of its
    // input after toChild_ is closed.
    posix_spawn_file_actions_addclose(&actions, in[1]);
  }
  if (out[0] >= 0) {
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
  }
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // Even when spawning fails, the pipe ends below are still closed or kept as members.
  if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  if (in[0] >= 0) close(in[0]);
  // Without closing our copy of the child's write end, read would never return 0 after the child
  // exits, and ReadLine would wait out its whole time-out.
  if (out[1] >= 0) close(out[1]);
  toChild_ = in[1];
  fromChild_ = out[0];
}

ChildProcess::~ChildProcess() {
  if (toChild_ >= 0) close(toChild_);
  if (pid_ > 0) {
    Kill(SIGTERM);
    if (!WaitForExit(10000)) {
      Kill(SIGKILL);
      Wait();
    }
  }
  if (fromChild_ >= 0) close(fromChild_);
}

bool ChildProcess::Running() { return pid_ > 0 && !WaitForExit(0); }

void ChildProcess::Send(const std::string& line) {
  const std::string l = line + "\n";
  [[maybe_unused]] auto n = write(toChild_, l.data(), l.size());
}

std::string ChildProcess::ReadLine(int timeoutMs) {
  const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const auto nl = buffer_.find('\n');
    if (nl != std::string::npos) {
      std::string line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      return line;
    }
    const int left = MillisecondsUntil(end);
    if (left <= 0 || fromChild_ < 0) return "";
    pollfd p{fromChild_, POLLIN, 0};
    // Nothing readable yet: the loop goes back and checks the buffer and the deadline again.
    if (poll(&p, 1, left) <= 0) continue;
    char chunk[4096];
    const ssize_t n = read(fromChild_, chunk, sizeof chunk);
    // End of the output or a read error; a partial line without a newline stays in buffer_.
    if (n <= 0) return "";
    buffer_.append(chunk, static_cast<size_t>(n));
  }
}

std::string ChildProcess::WaitFor(const std::string& text, int timeoutMs) {
  const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (Clock::now() < end) {
    std::string line = ReadLine(MillisecondsUntil(end));
    if (line.find(text) != std::string::npos) return line;
  }
  return "";
}

std::string ChildProcess::Ask(const std::string& line) {
  Send(line);
  return ReadLine();
}

void ChildProcess::Kill(int signal) {
  if (pid_ > 0) kill(pid_, signal);
}

int ChildProcess::Wait() {
  int status = 0;
  if (pid_ > 0 && waitpid(pid_, &status, 0) == pid_) pid_ = -1;
  return status;
}

bool ChildProcess::WaitForExit(int timeoutMs, int* status) {
  if (pid_ <= 0) return true;
  const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int s = 0;
    // WNOHANG with a 20 ms sleep between tries; with a time-out of 0 this is a single check, which
    // is how Running works.
    if (waitpid(pid_, &s, WNOHANG) == pid_) {
      pid_ = -1;
      if (status) *status = s;
      return true;
    }
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

int ChildProcess::ExitCode(int timeoutMs) {
  int status = 0;
  if (!WaitForExit(timeoutMs, &status)) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A child ended by SIGTERM (15) gives 143.
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 128;
}

}  // namespace talvern::testing
