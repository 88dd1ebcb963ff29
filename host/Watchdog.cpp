#include "host/Watchdog.h"

#include <setjmp.h>
#include <signal.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <ucontext.h>
#include <unistd.h>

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
// A fault during the call: its signal, and the first word of the stack then that lies in an image
// (the return address into the module that called the code at fault, or a pointer it passed).
volatile sig_atomic_t faultSignal = 0;
volatile uintptr_t faultCaller = 0;
// A call runs now, and its faults are caught; outside one, a fault goes to the handler before.
volatile sig_atomic_t catchingCall = 0;
// Open sessions (Watchdog::Session): the fault handlers stay installed while there is one.
int sessions = 0;
stack_t stackBeforeSession = {};
constexpr size_t kStackWords = 2048;
uintptr_t stackCopy[kStackWords];
sigjmp_buf abandon;

constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP};
constexpr size_t kFaultSignalCount = sizeof kFaultSignals / sizeof kFaultSignals[0];
// Where the fault handler runs: module code may leave the stack pointer anywhere.
constexpr size_t kHandlerStack = 64 * 1024;
alignas(16) uint8_t handlerStack[kHandlerStack];

void arm(long seconds, long microseconds) {
  itimerval timer{};
  timer.it_value.tv_sec = seconds;
  timer.it_value.tv_usec = microseconds;
  setitimer(ITIMER_REAL, &timer, nullptr);
}

uintptr_t interruptedRegister(void *context, bool stack) {
#if defined(__i386__)
  return static_cast<uintptr_t>(static_cast<ucontext_t *>(context)->uc_mcontext.gregs[stack ? REG_ESP : REG_EIP]);
#elif defined(__x86_64__)
  return static_cast<uintptr_t>(static_cast<ucontext_t *>(context)->uc_mcontext.gregs[stack ? REG_RSP : REG_RIP]);
#else
  (void)context;
  (void)stack;
  return 0;
#endif
}

uintptr_t interruptedPc(void *context) {
  return interruptedRegister(context, false);
}

bool inModuleCode(uintptr_t pc) {
  for (sig_atomic_t i = 0; i < rangeCount; ++i) {
    if (pc >= ranges[i].low && pc < ranges[i].high) {
      return true;
    }
  }
  return false;
}

void onAlarm(int, siginfo_t *, void *context) {
  uintptr_t pc = interruptedPc(context);
  if (inModuleCode(pc) || retries >= static_cast<sig_atomic_t>(kMaxRetries)) {
    stuckPc = pc;
    siglongjmp(abandon, 1);
  }
  retries = retries + 1;
  arm(0, kRetryMicroseconds);
}

struct sigaction previousFault[kFaultSignalCount] = {};

// Up to kStackWords words from the stack pointer, read without faulting (the pointer may be
// anything); the first that lies in an image. The read goes page by page, as it stops at the first
// piece it cannot read whole (the stack's last page, where the pointer is near its top).
uintptr_t callerOnStack(uintptr_t stack) {
  constexpr size_t kPage = 4096, kPieces = sizeof stackCopy / kPage + 1;
  iovec local{stackCopy, sizeof stackCopy}, remote[kPieces];
  size_t pieces = 0;
  for (uintptr_t at = stack, left = sizeof stackCopy; left != 0 && pieces < kPieces; ++pieces) {
    const size_t bytes = std::min<size_t>(left, kPage - at % kPage);
    remote[pieces] = {reinterpret_cast<void *>(at), bytes};
    at += bytes;
    left -= bytes;
  }
  const ssize_t read = process_vm_readv(getpid(), &local, 1, remote, pieces, 0);
  for (ssize_t i = 0; read > 0 && i < read / static_cast<ssize_t>(sizeof(uintptr_t)); ++i) {
    if (inModuleCode(stackCopy[i])) {
      return stackCopy[i];
    }
  }
  return 0;
}

// A fault between the calls of a session is the host's own: the handler before takes it. A fault
// happens again when the instruction is run again on return; a signal sent (si_code 0 or below)
// is sent once more, to be delivered once this handler returns.
void passToPreviousHandler(int signal, siginfo_t *info) {
  for (size_t i = 0; i < kFaultSignalCount; ++i) {
    if (kFaultSignals[i] == signal) {
      sigaction(signal, &previousFault[i], nullptr);
    }
  }
  if (info->si_code <= 0) {
    raise(signal);
  }
}

// Every fault during a call into the firmware abandons it: an access to a caught region, a fault of
// the modules' own code, a jump to where no code lies, or a fault of the PEI core's services (or
// the host's) on what a module gave them. Only the handler's own stack is trusted.
void onFault(int signal, siginfo_t *info, void *context) {
  if (catchingCall == 0) {
    passToPreviousHandler(signal, info);
    return;
  }
  const auto address = reinterpret_cast<uintptr_t>(info->si_addr);
  faultRegion = -1;
  for (sig_atomic_t r = 0; r < 2; ++r) {
    if (address >= faultLow[r] && address < faultHigh[r]) {
      faultRegion = r;
    }
  }
  stuckPc = interruptedPc(context);
  faultAt = address;
  faultSignal = signal;
  faultCaller = callerOnStack(interruptedRegister(context, true));
  siglongjmp(abandon, 1);
}

void install(int signal, void (*handler)(int, siginfo_t *, void *), struct sigaction &previous) {
  struct sigaction action = {};
  action.sa_sigaction = handler;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, &previous);
}

const char *signalText(int signal) {
  switch (signal) {
    case SIGILL:
      return "an illegal instruction";
    case SIGFPE:
      return "an arithmetic fault";
    case SIGTRAP:
      return "a breakpoint";
    default:
      return "a fault";
  }
}

void installFaultHandlers(stack_t &stackBefore) {
  const stack_t own = {handlerStack, 0, kHandlerStack};
  sigaltstack(&own, &stackBefore);
  for (size_t i = 0; i < kFaultSignalCount; ++i) {
    install(kFaultSignals[i], &onFault, previousFault[i]);
  }
}

void restoreFaultHandlers(const stack_t &stackBefore) {
  for (size_t i = 0; i < kFaultSignalCount; ++i) {
    sigaction(kFaultSignals[i], &previousFault[i], nullptr);
  }
  sigaltstack(&stackBefore, nullptr);
}

}  // namespace

Watchdog::Session::Session() {
  if (sessions++ == 0) {
    installFaultHandlers(stackBeforeSession);
  }
}

Watchdog::Session::~Session() {
  if (--sessions == 0) {
    restoreFaultHandlers(stackBeforeSession);
  }
}

bool Watchdog::run(const std::vector<LoadedModule> &modules, const std::function<void()> &call) {
  const bool timed = seconds_ > 0;
  const bool catching = faultHigh_[0] > faultLow_[0] || faultHigh_[1] > faultLow_[1] || !modules.empty();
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
  faultSignal = 0;
  // Disarmed, with the previous handlers and stack back, however run is left: by returning, by an
  // exception, or after the jump back from a handler (this frame is still live then). An alarm
  // already raised but not yet delivered (valgrind delivers signals late) is taken here, so it
  // cannot reach the previous handler.
  struct Disarm {
    struct sigaction alarm = {};
    bool catching = false;  // the handlers were installed for this call
    stack_t stack = {};
    ~Disarm() {
      catchingCall = 0;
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
        restoreFaultHandlers(stack);
      }
      sigprocmask(SIG_SETMASK, &before, nullptr);
    }
  } disarm;
  install(SIGALRM, &onAlarm, disarm.alarm);
  if (catching && sessions == 0) {
    installFaultHandlers(disarm.stack);
    disarm.catching = true;
  }

  ending_ = Ending::Returned;
  faultAddress_ = 0;
  catchingCall = catching ? 1 : 0;  // from here on, this call's faults abandon it
  if (sigsetjmp(abandon, 1) != 0) {
    abandoned(modules);
    return false;
  }
  if (timed) {
    const long whole = static_cast<long>(seconds_);
    arm(whole, std::max(1L, static_cast<long>((seconds_ - static_cast<double>(whole)) * 1e6)));
  }
  call();
  return true;
}

// What the handler that abandoned the call saw, and the module it names.
void Watchdog::abandoned(const std::vector<LoadedModule> &modules) {
  faultAddress_ = faultAt;
  faultPc_ = stuckPc;
  faultSignal_ = faultSignal;
  // The image area is a range of addresses: only an access to an image, or a jump into the area,
  // is one of the images' faults (peisim's own mappings may lie in the range too).
  const bool images = faultRegion == 1 && (inModuleCode(faultAt) || stuckPc == faultAt);
  ending_ = faultSignal == 0        ? Ending::TimedOut
            : faultRegion == 0      ? Ending::SealedRegion
            : images                ? Ending::ImageArea
            : inModuleCode(stuckPc) ? Ending::ModuleCode
            : stuckPc == faultAt    ? Ending::Jumped
                                    : Ending::OutsideImages;
  stuckIn_.clear();
  calledFrom_.clear();
  for (const LoadedModule &m : modules) {
    if (m.contains(stuckPc)) {
      stuckIn_ = m.name;
    }
    if (faultSignal != 0 && m.contains(faultCaller)) {
      calledFrom_ = m.name;
    }
  }
}

std::string Watchdog::calledFrom() const {
  return calledFrom_.empty() ? "" : " (called from " + calledFrom_ + ")";
}

std::string Watchdog::abandonedBecause() const {
  const std::string where = stuckIn_.empty() ? "" : fmt::format(" (in {})", stuckIn_);
  switch (ending_) {
    case Ending::SealedRegion:
    case Ending::ImageArea:
      return fmt::format(
          "faulted on {:#x}, in {}{}", faultAddress_,
          ending_ == Ending::ImageArea ? "the image area (images are read-only while they run)" : "the sealed region",
          where);
    case Ending::ModuleCode:
      if (faultSignal_ == SIGSEGV || faultSignal_ == SIGBUS) {
        return fmt::format("faulted on {:#x} at {:#x}{}", faultAddress_, faultPc_, where);
      }
      return fmt::format("raised {} at {:#x}{}", signalText(faultSignal_), faultPc_, where);
    case Ending::Jumped:
      return fmt::format("jumped to {:#x}, where no code lies{}", faultAddress_, calledFrom());
    case Ending::OutsideImages:
      return fmt::format("faulted on {:#x} at {:#x}, outside the images{}", faultAddress_, faultPc_, calledFrom());
    default:
      return fmt::format("did not return within {} s{}", seconds_,
                         stuckIn_.empty() ? "" : " (stuck in " + stuckIn_ + ")");
  }
}

}  // namespace host
