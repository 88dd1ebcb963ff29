// The watchdog that ends firmware calls which never return.
#include "host/Watchdog.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/time.h>
#include <unistd.h>

#include <stdexcept>
#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#endif

#include "host/Modules.h"
#include "host/Platform.h"
#include "tests/support/Harness.h"

namespace {

TEST(Watchdog, AbandonsAnEntryPointThatNeverReturnsAndNamesWhereItWas) {
  host::Platform platform;
  std::vector<host::LoadedModule> modules = {testing_support::load("HangProbe")};
  host::Watchdog watchdog(0.2);
  EFI_STATUS status = 0x1234;
  EXPECT_FALSE(watchdog.run(modules, [&] { status = host::runModule(platform, modules[0]); }));
  EXPECT_EQ(status, 0x1234u);  // the call never came back to store its status
  EXPECT_EQ(watchdog.stuckIn(), "HangProbe");
}

TEST(Watchdog, LetsACallThatReturnsFinishAndDisarmsAfterIt) {
  host::Platform platform;
  std::vector<host::LoadedModule> modules = {testing_support::load("SkuConfigStore")};
  // A limit far above the call's length even under valgrind's slowdown.
  host::Watchdog watchdog(60);
  EFI_STATUS status = EFI_NOT_FOUND;
  EXPECT_TRUE(watchdog.run(modules, [&] { status = host::runModule(platform, modules[0]); }));
  EXPECT_EQ(status, EFI_SUCCESS);
  EXPECT_TRUE(watchdog.stuckIn().empty());
  // Nothing fires later: the timer is off and the handler before it is back.
  itimerval timer{};
  ASSERT_EQ(getitimer(ITIMER_REAL, &timer), 0);
  EXPECT_EQ(timer.it_value.tv_sec, 0);
  EXPECT_EQ(timer.it_value.tv_usec, 0);
  struct sigaction now = {};
  ASSERT_EQ(sigaction(SIGALRM, nullptr, &now), 0);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
}

// An alarm raised while the call ran but not yet delivered when it returned is taken by the
// watchdog, not by the handler before it (valgrind delivers signals late).
TEST(Watchdog, TakesAnAlarmStillPendingWhenTheCallReturns) {
  sigset_t before;
  sigprocmask(SIG_SETMASK, nullptr, &before);
  host::Watchdog watchdog(60);
  EXPECT_TRUE(watchdog.run({}, [] {
    sigset_t alarm;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    sigprocmask(SIG_BLOCK, &alarm, nullptr);
    raise(SIGALRM);
  }));
  sigset_t pending;
  ASSERT_EQ(sigpending(&pending), 0);
  EXPECT_FALSE(sigismember(&pending, SIGALRM));
  sigprocmask(SIG_SETMASK, &before, nullptr);
}

TEST(Watchdog, ACallThatThrowsLeavesNoTimerBehind) {
  host::Watchdog watchdog(5);
  EXPECT_THROW(watchdog.run({}, [] { throw std::runtime_error("no platform"); }), std::runtime_error);
  itimerval timer{};
  ASSERT_EQ(getitimer(ITIMER_REAL, &timer), 0);
  EXPECT_EQ(timer.it_value.tv_sec, 0);
  EXPECT_EQ(timer.it_value.tv_usec, 0);
}

// A read of a sealed region ends the call, not the process, with or without a time limit; the
// handler is gone afterwards, so nothing is caught outside a call.
TEST(Watchdog, AbandonsACallThatFaultsInTheSealedRegionAndSaysWhere) {
  const long page = sysconf(_SC_PAGESIZE);
  void *sealed = mmap(nullptr, page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(sealed, MAP_FAILED);
  const auto low = reinterpret_cast<uintptr_t>(sealed);
  for (double seconds : {0.0, 5.0}) {
    host::Watchdog watchdog(seconds);
    watchdog.catchFaultsIn(low, low + page);
    volatile int reached = 0;
    EXPECT_FALSE(watchdog.run({}, [&] { reached = static_cast<volatile uint8_t *>(sealed)[16] + 1; }));
    EXPECT_EQ(reached, 0);
    EXPECT_EQ(watchdog.faultAddress(), low + 16);
    EXPECT_EQ(watchdog.abandonedBecause(), fmt::format("faulted on {:#x}, in the sealed region", low + 16));
    EXPECT_TRUE(watchdog.run({}, [&] { reached = 1; }));
    EXPECT_EQ(watchdog.faultAddress(), 0u);
  }
  munmap(sealed, page);
}

bool underValgrind() {
#ifdef RUNNING_ON_VALGRIND
  return RUNNING_ON_VALGRIND != 0;
#else
  return false;
#endif
}

// A page of "module code" (IA-32 instructions) in a range the watchdog takes for a module's image.
struct FakeModule {
  std::vector<host::LoadedModule> modules;
  uint8_t *code = nullptr;
  explicit FakeModule(const std::vector<uint8_t> &instructions) {
    void *p = mmap(nullptr, 4096, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    EXPECT_NE(p, MAP_FAILED);
    code = static_cast<uint8_t *>(p);
    std::copy(instructions.begin(), instructions.end(), code);
    host::LoadedModule m;
    m.name = "FakeModule";
    m.imageBase = reinterpret_cast<uintptr_t>(code);
    m.imageEnd = m.imageBase + 4096;
    modules.push_back(m);
  }
  ~FakeModule() { munmap(code, 4096); }
  void call() const { reinterpret_cast<void (*)()>(code)(); }
};

struct FaultCase {
  const char *name;
  std::vector<uint8_t> code;
  std::string because;  // {pc}: the address of an instruction of the fake module's code
};

// The text up to {pc}, the address there and the text after it.
bool matches(const std::string &text, const std::string &pattern, uintptr_t low, uintptr_t high) {
  const size_t at = pattern.find("{pc}");
  if (at == std::string::npos) {
    return text == pattern;
  }
  const std::string after = pattern.substr(at + 4);
  if (text.compare(0, at, pattern, 0, at) != 0 || text.size() < at + after.size() ||
      text.compare(text.size() - after.size(), after.size(), after) != 0) {
    return false;
  }
  const uintptr_t pc = std::stoul(text.substr(at, text.size() - after.size() - at), nullptr, 16);
  return pc >= low && pc < high;
}

// A fault of module code ends the call, not the process, and says what and where; the handlers
// before the call are back afterwards.
TEST(Watchdog, AbandonsACallWhoseModuleCodeFaultsAndSaysWhatAndWhere) {
  const FaultCase cases[] = {
      {"IllegalInstruction", {0x0F, 0x0B}, "raised an illegal instruction at {pc} (in FakeModule)"},
      {"ReadOfAnUnmappedAddress", {0xA1, 0x10, 0, 0, 0, 0xC3}, "faulted on 0x10 at {pc} (in FakeModule)"},
      {"DivideByZero", {0x31, 0xC9, 0xF7, 0xF1, 0xC3}, "raised an arithmetic fault at {pc} (in FakeModule)"},
      {"StackPointerCleared", {0x31, 0xE4, 0x50}, "faulted on 0xfffffffc at {pc} (in FakeModule)"},
      {"CallToNowhere",
       {0xB8, 0x00, 0x01, 0, 0, 0xFF, 0xD0, 0xC3},
       "jumped to 0x100, where no code lies (called from FakeModule)"},
  };
  for (const FaultCase &c : cases) {
    if (underValgrind() && c.name == std::string("StackPointerCleared")) {
      continue;  // valgrind reports the push as a defect: with no stack it cannot see the test's frames
    }
    for (double seconds : {0.0, 5.0}) {
      FakeModule fake(c.code);
      struct sigaction before[3] = {}, after[3] = {};
      const int signals[3] = {SIGSEGV, SIGILL, SIGFPE};
      for (int i = 0; i < 3; ++i) {
        sigaction(signals[i], nullptr, &before[i]);
      }
      host::Watchdog watchdog(seconds);
      EXPECT_FALSE(watchdog.run(fake.modules, [&] { fake.call(); })) << c.name;
      const auto code = reinterpret_cast<uintptr_t>(fake.code);
      EXPECT_TRUE(matches(watchdog.abandonedBecause(), c.because, code, code + c.code.size()))
          << c.name << ": " << watchdog.abandonedBecause();
      EXPECT_EQ(watchdog.stuckIn(), c.because.find("(in ") != std::string::npos ? "FakeModule" : "") << c.name;
      for (int i = 0; i < 3; ++i) {
        sigaction(signals[i], nullptr, &after[i]);
        EXPECT_EQ(after[i].sa_handler, before[i].sa_handler) << c.name << " signal " << signals[i];
      }
      EXPECT_TRUE(watchdog.run(fake.modules, [] {})) << c.name;  // and the next call runs
    }
  }
}

// Between the calls of a session its handlers stay, and each call's faults are caught as without
// one; a fault outside a call goes to the handler before; at its end the handlers before are back.
volatile sig_atomic_t segvsSeen = 0;
void countSegv(int) {
  segvsSeen = segvsSeen + 1;
}

TEST(Watchdog, ASessionCatchesEachCallsFaultsAndLeavesTheRestToTheHandlerBefore) {
  struct sigaction counting = {}, before = {}, during = {}, after = {}, illegalBefore = {}, illegalAfter = {};
  counting.sa_handler = &countSegv;
  sigemptyset(&counting.sa_mask);
  ASSERT_EQ(sigaction(SIGSEGV, &counting, &before), 0);
  sigaction(SIGILL, nullptr, &illegalBefore);
  FakeModule fake({0xA1, 0x10, 0, 0, 0, 0xC3});  // a read of address 0x10
  {
    const host::Watchdog::Session session;
    host::Watchdog watchdog(5);
    for (int call = 0; call < 2; ++call) {
      EXPECT_FALSE(watchdog.run(fake.modules, [&] { fake.call(); })) << call;
      EXPECT_TRUE(matches(watchdog.abandonedBecause(), "faulted on 0x10 at {pc} (in FakeModule)",
                          reinterpret_cast<uintptr_t>(fake.code), reinterpret_cast<uintptr_t>(fake.code) + 6))
          << watchdog.abandonedBecause();
    }
    sigaction(SIGSEGV, nullptr, &during);
    EXPECT_NE(during.sa_handler, &countSegv);  // the session's own, between the calls too
    raise(SIGSEGV);                            // the host's own: the handler before takes it
    EXPECT_EQ(segvsSeen, 1);
    EXPECT_TRUE(watchdog.run(fake.modules, [] {}));
  }
  sigaction(SIGSEGV, nullptr, &after);
  EXPECT_EQ(after.sa_handler, &countSegv);
  sigaction(SIGILL, nullptr, &illegalAfter);
  EXPECT_EQ(illegalAfter.sa_handler, illegalBefore.sa_handler);
  sigaction(SIGSEGV, &before, nullptr);
}

TEST(Dispatcher, AnEntryPointThatNeverReturnsEndsTheDispatch) {
  host::Platform platform;
  host::Dispatcher dispatcher(platform);
  // Long enough for SkuConfigStore to return even under valgrind.
  host::Watchdog watchdog(2);
  dispatcher.watchdog = &watchdog;
  // The store, HangProbe, the selector.
  std::string error;
  auto volume = host::readVolumeFile(PEI_TEST_VOLUME_DIR "/Hang.fv", &error);
  ASSERT_TRUE(volume) << error;
  ASSERT_TRUE(dispatcher.open(std::move(*volume), &error)) << error;
  auto records = dispatcher.run();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].status, EFI_SUCCESS);
  EXPECT_TRUE(records[1].dispatched);
  EXPECT_TRUE(records[1].abandoned);
  EXPECT_EQ(records[1].error,
            "module HangProbe: entry point did not return within 2 s (stuck in HangProbe); the boot was ended");
  EXPECT_FALSE(records[2].dispatched);
  EXPECT_TRUE(dispatcher.stopped());
}

}  // namespace
