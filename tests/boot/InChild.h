// Runs a piece of a test in a child process of its own, so that a boot that crashes or leaves its
// process in a bad state fails the one case and nothing else.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>

namespace testing_support {

struct ChildOutcome {
  bool exited = false;  // false: the child died of a signal (signal holds it)
  int signal = 0;
  std::string output;  // what the child's function returned
};

// Forks; the child runs work and hands back its result through a pipe. No gtest assertion may run
// in the child: work reports what it finds in the text it returns.
inline ChildOutcome inChild(const std::function<std::string()> &work) {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) {
    return {false, 0, std::string("pipe: ") + strerror(errno)};
  }
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    close(pipeEnds[0]);
    std::string result = work();
    for (size_t at = 0; at < result.size();) {
      ssize_t n = write(pipeEnds[1], result.data() + at, result.size() - at);
      if (n <= 0) {
        _exit(3);
      }
      at += static_cast<size_t>(n);
    }
    _exit(0);
  }
  close(pipeEnds[1]);
  ChildOutcome outcome;
  char buffer[4096];
  for (ssize_t n; (n = read(pipeEnds[0], buffer, sizeof buffer)) > 0;) {
    outcome.output.append(buffer, static_cast<size_t>(n));
  }
  close(pipeEnds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  outcome.exited = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  outcome.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return outcome;
}

}  // namespace testing_support
