// A time limit for firmware code: a module's entry point, a notification or a hook that never
// returns is abandoned, so the boot can end and report what it had.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace host {

struct LoadedModule;

class Watchdog {
 public:
  // A limit of 0 seconds (or less) runs every call to its end.
  explicit Watchdog(double seconds) : seconds_(seconds) {}

  // For its lifetime the fault handlers of run (and the stack they run on) stay installed between
  // calls, instead of being installed and put back around each: a boot makes some fifty calls one
  // after another, and that was most of a short call's cost. Between calls a fault is the host's
  // own: the handler puts back the one that was there before, which then takes it. At its end the
  // handlers before it are back.
  class Session {
   public:
    Session();
    ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;
  };

  // Runs call. When it has not returned after the limit, it is abandoned where it stands and run
  // returns false: firmware state is then whatever the call left, so no more firmware should run.
  // The call is cut short only while it executes inside one of the modules' images (host code
  // may hold a lock), unless it stays outside them for a further second.
  bool run(const std::vector<LoadedModule> &modules, const std::function<void()> &call);

  // Every fault during a call (an access that faults, an illegal instruction, a divide error) abandons
  // the call too instead of ending the process: module code may do anything, and the PEI core's
  // services fault on what a module passes them. The report names the module whose code faulted,
  // or the module on whose stack the fault happened.
  //
  // From now on a fault on an address in [low, high) during a call abandons the call too (run
  // returns false and faultAddress says where), instead of ending the process: a sealed region.
  void catchFaultsIn(uintptr_t low, uintptr_t high) { faultLow_[0] = low, faultHigh_[0] = high; }
  // The same for the modules' image area: a module that writes to its image (read-only while it
  // runs) or jumps to where no image lies is abandoned instead of ending the process.
  void catchImageFaults(uintptr_t low, uintptr_t high) { faultLow_[1] = low, faultHigh_[1] = high; }
  // After a call was abandoned: the address whose access faulted, or 0 when the time ran out.
  uintptr_t faultAddress() const { return faultAddress_; }

  // Why the last call was abandoned, to follow "the entry point ..." and the like: "did not return
  // within 2 s (stuck in M)", "faulted on 0x... in the sealed region (in M)" (or "in the image
  // area ..."), "faulted on 0x... at 0x... (in M)", "raised an illegal instruction at 0x... (in M)",
  // "jumped to 0x..., where no code lies (called from M)", or "faulted on 0x... at 0x..., outside
  // the images (called from M)".
  std::string abandonedBecause() const;

  double seconds() const { return seconds_; }
  // After a call was abandoned: the module whose code it was executing (or, after a jump to where
  // no code lies, that made the jump), or empty for host code.
  const std::string &stuckIn() const { return stuckIn_; }
  // After a call was abandoned: whether its time ran out (rather than it faulting).
  bool timedOut() const { return ending_ == Ending::TimedOut; }

 private:
  enum class Ending : uint8_t { Returned, TimedOut, SealedRegion, ImageArea, ModuleCode, Jumped, OutsideImages };
  void abandoned(const std::vector<LoadedModule> &modules);
  std::string calledFrom() const;

  double seconds_;
  std::string stuckIn_, calledFrom_;
  uintptr_t faultLow_[2] = {}, faultHigh_[2] = {}, faultAddress_ = 0, faultPc_ = 0;
  int faultSignal_ = 0;
  Ending ending_ = Ending::Returned;
};

}  // namespace host
