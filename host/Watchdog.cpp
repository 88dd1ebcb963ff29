#include "host/Watchdog.h"

#include <setjmp.h>
#include <signal.h>
#include <sys/time.h>
#include <ucontext.h>

#include <algorithm>

#include "host/Modules.h"

namespace host {
namespace {

constexpr size_t kMaxRanges = 128;
constexpr long kRetryMicroseconds = 1000;
constexpr uint32_t kMaxRetries = 1000;  // then the call is cut short wherever it is

// What the signal handler reads: written only while the timer is not armed.
struct Range {
  uintptr_t low, high;
};
Range ranges[kMaxRanges];
volatile sig_atomic_t rangeCount = 0;
volatile sig_atomic_t retries = 0;
volatile uintptr_t stuckPc = 0;
sigjmp_buf abandon;

void arm(long seconds, long microseconds) {
  itimerval timer{};
  timer.it_value.tv_sec = seconds;
  timer.it_value.tv_usec = microseconds;
  setitimer(ITIMER_REAL, &timer, nullptr);
}

uintptr_t interruptedPc(void *context) {
#if defined(__i386__)
  return static_cast<uintptr_t>(static_cast<ucontext_t *>(context)->uc_mcontext.gregs[REG_EIP]);
#elif defined(__x86_64__)
  return static_cast<uintptr_t>(static_cast<ucontext_t *>(context)->uc_mcontext.gregs[REG_RIP]);
#else
  (void)context;
  return 0;
#endif
}

void onAlarm(int, siginfo_t *, void *context) {
  uintptr_t pc = interruptedPc(context);
  bool inFirmware = false;
  for (sig_atomic_t i = 0; i < rangeCount; ++i) {
    inFirmware = inFirmware || (pc >= ranges[i].low && pc < ranges[i].high);
  }
  if (inFirmware || retries >= static_cast<sig_atomic_t>(kMaxRetries)) {
    stuckPc = pc;
    siglongjmp(abandon, 1);
  }
  retries = retries + 1;
  arm(0, kRetryMicroseconds);
}

}  // namespace

bool Watchdog::run(const std::vector<LoadedModule> &modules, const std::function<void()> &call) {
  if (seconds_ <= 0) {
    call();
    return true;
  }
  rangeCount = 0;
  for (const LoadedModule &m : modules) {
    if (rangeCount < static_cast<sig_atomic_t>(kMaxRanges)) {
      ranges[rangeCount] = {m.imageBase, m.imageEnd};
      rangeCount = rangeCount + 1;
    }
  }
  retries = 0;
  // Disarmed, with the previous handler back, however run is left: by returning, by an exception,
  // or after the jump back from the handler (this frame is still live then).
  // An alarm already raised but not yet delivered (valgrind delivers signals late) is taken here,
  // so it cannot reach the previous handler.
  struct Disarm {
    struct sigaction previous = {};
    ~Disarm() {
      sigset_t alarm, before;
      sigemptyset(&alarm);
      sigaddset(&alarm, SIGALRM);
      sigprocmask(SIG_BLOCK, &alarm, &before);
      arm(0, 0);
      const timespec now = {};
      while (sigtimedwait(&alarm, nullptr, &now) == SIGALRM) {
      }
      sigaction(SIGALRM, &previous, nullptr);
      sigprocmask(SIG_SETMASK, &before, nullptr);
    }
  } disarm;
  struct sigaction action = {};
  action.sa_sigaction = &onAlarm;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  sigaction(SIGALRM, &action, &disarm.previous);

  if (sigsetjmp(abandon, 1) != 0) {
    stuckIn_.clear();
    for (const LoadedModule &m : modules) {
      if (m.contains(stuckPc)) {
        stuckIn_ = m.name;
      }
    }
    return false;
  }
  const long whole = static_cast<long>(seconds_);
  arm(whole, std::max(1L, static_cast<long>((seconds_ - static_cast<double>(whole)) * 1e6)));
  call();
  return true;
}

}  // namespace host
