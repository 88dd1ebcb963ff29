#include "host/Watchdog.h"

#include <setjmp.h>
#include <signal.h>
#include <sys/time.h>
#include <ucontext.h>

#include <fmt/format.h>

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
// The caught regions (the sealed one, the images); which one the abandoning fault was in.
volatile uintptr_t faultLow[2] = {}, faultHigh[2] = {}, faultAt = 0;
volatile sig_atomic_t faultRegion = 0;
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

struct sigaction previousSegv = {}, previousBus = {};

// A fault outside the caught region is not ours: the previous handler is put back and the access,
// run again on return, faults into it as it would have without us.
void onFault(int signal, siginfo_t *info, void *context) {
  auto address = reinterpret_cast<uintptr_t>(info->si_addr);
  for (sig_atomic_t r = 0; r < 2; ++r) {
    if (address >= faultLow[r] && address < faultHigh[r]) {
      stuckPc = interruptedPc(context);
      faultAt = address;
      faultRegion = r;
      siglongjmp(abandon, 1);
    }
  }
  sigaction(signal, signal == SIGBUS ? &previousBus : &previousSegv, nullptr);
}

void install(int signal, void (*handler)(int, siginfo_t *, void *), struct sigaction &previous) {
  struct sigaction action = {};
  action.sa_sigaction = handler;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, &previous);
}

}  // namespace

bool Watchdog::run(const std::vector<LoadedModule> &modules, const std::function<void()> &call) {
  const bool timed = seconds_ > 0, catching = faultHigh_[0] > faultLow_[0] || faultHigh_[1] > faultLow_[1];
  if (!timed && !catching) {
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
  for (int r = 0; r < 2; ++r) {
    faultLow[r] = faultLow_[r];
    faultHigh[r] = faultHigh_[r];
  }
  faultAt = 0;
  // Disarmed, with the previous handlers back, however run is left: by returning, by an exception,
  // or after the jump back from a handler (this frame is still live then). An alarm already raised
  // but not yet delivered (valgrind delivers signals late) is taken here, so it cannot reach the
  // previous handler.
  struct Disarm {
    struct sigaction alarm = {};
    bool catching = false;
    ~Disarm() {
      sigset_t pending, before;
      sigemptyset(&pending);
      sigaddset(&pending, SIGALRM);
      sigprocmask(SIG_BLOCK, &pending, &before);
      arm(0, 0);
      const timespec now = {};
      while (sigtimedwait(&pending, nullptr, &now) == SIGALRM) {
      }
      sigaction(SIGALRM, &alarm, nullptr);
      if (catching) {
        sigaction(SIGSEGV, &previousSegv, nullptr);
        sigaction(SIGBUS, &previousBus, nullptr);
      }
      sigprocmask(SIG_SETMASK, &before, nullptr);
    }
  } disarm;
  install(SIGALRM, &onAlarm, disarm.alarm);
  if (catching) {
    install(SIGSEGV, &onFault, previousSegv);
    install(SIGBUS, &onFault, previousBus);
    disarm.catching = true;
  }

  faultAddress_ = 0;
  if (sigsetjmp(abandon, 1) != 0) {
    faultAddress_ = faultAt;
    faultInImages_ = faultAt != 0 && faultRegion == 1;
    stuckIn_.clear();
    for (const LoadedModule &m : modules) {
      if (m.contains(stuckPc)) {
        stuckIn_ = m.name;
      }
    }
    return false;
  }
  if (timed) {
    const long whole = static_cast<long>(seconds_);
    arm(whole, std::max(1L, static_cast<long>((seconds_ - static_cast<double>(whole)) * 1e6)));
  }
  call();
  return true;
}

std::string Watchdog::abandonedBecause() const {
  std::string where = stuckIn_.empty() ? "" : fmt::format(" (in {})", stuckIn_);
  if (faultAddress_ != 0) {
    return fmt::format("faulted on {:#x}, in {}{}", faultAddress_,
                       faultInImages_ ? "the image area (images are read-only while they run)" : "the sealed region",
                       where);
  }
  return fmt::format("did not return within {} s{}", seconds_, stuckIn_.empty() ? "" : " (stuck in " + stuckIn_ + ")");
}

}  // namespace host
