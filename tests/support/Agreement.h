// What a boot of the host platform and a boot on another target (the bare-metal image on q35, or
// the board layer under the QEMU UEFI firmware's core) must agree on, field by field, with the
// name of the first field that differs and both its values whole. Values derived from the
// time-stamp counter (the generated SKU GUIDs' last eight bytes) are compared by their form; code
// addresses inside blocks as the module and offset they name; a published HOB by the fields the
// store wrote (peisim's writtenHobFields, as diff compares it).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "SkuHob.h"
#include "host/Text.h"
#include "tools/peisim/Blocks.h"
#include "tools/peisim/QemuTrace.h"
#include "tools/peisim/Describe.h"
#include "tools/peisim/Simulation.h"

namespace testing_support {

// What the other target cannot know, and so is not compared.
struct AgreementSkips {
  bool moduleStatuses = false;  // a core that does not tell an entry point's status
  bool hookAccesses = false;    // a run that does not trace the hooks' accesses
  // A run whose hooks were recorded from outside (QEMU's memory-region log): their device accesses
  // only, runs merged, the link operations one step; processor events are never seen.
  bool processorEvents = false;
  bool registrations = false;  // a host that does not see the store between two entry points
};

// A value printed whole, every element of a container (GoogleTest's printer stops after 32).
template <typename T>
std::string printedWhole(const T &v);
template <typename T>
std::string printedWhole(const std::vector<T> &v);
template <typename A, typename B>
std::string printedWhole(const std::pair<A, B> &p);
template <typename... T>
std::string printedWhole(const std::tuple<T...> &t);

template <typename T>
std::string printedWhole(const std::vector<T> &v) {
  std::string out = "{";
  for (size_t i = 0; i < v.size(); ++i) {
    out += (i == 0 ? " " : ", ") + printedWhole(v[i]);
  }
  return out + (v.empty() ? "}" : " }");
}
template <typename A, typename B>
std::string printedWhole(const std::pair<A, B> &p) {
  return "(" + printedWhole(p.first) + ", " + printedWhole(p.second) + ")";
}
template <typename... T>
std::string printedWhole(const std::tuple<T...> &t) {
  std::string out;
  std::apply([&](const auto &...e) { ((out += (out.empty() ? "" : ", ") + printedWhole(e)), ...); }, t);
  return "(" + out + ")";
}
template <typename T>
std::string printedWhole(const T &v) {
  return ::testing::PrintToString(v);
}

using Bytes = std::vector<uint8_t>;

// Collects the first difference, naming the field.
class Agreement {
 public:
  // Other is the boot on another target, named in the messages; what that target cannot know is
  // left out as Skip says.
  Agreement(const peisim::BootResult &host, const peisim::BootResult &other, const std::string &target = "qemu",
            AgreementSkips skip = {})
      : host_(host), metal_(other), target_(target), skip_(skip) {}
  const std::string &first() const { return first_; }

  template <typename T>
  void same(const std::string &field, const T &h, const T &m) {
    if (first_.empty() && !(h == m)) {
      std::ostringstream s;
      s << field << ": host " << printedWhole(h) << ", " << target_ << " " << printedWhole(m);
      first_ = s.str();
    }
  }

  // Block bytes as words, a code address inside a module image as "module+offset".
  std::vector<std::string> words(const peisim::BootResult &r, const Bytes &bytes, size_t from) const {
    const peisim::CodeMap map(r.images, PEI_MODULE_DIR);
    std::vector<std::string> out;
    for (size_t at = from; at + 4 <= bytes.size(); at += 4) {
      uint32_t w;
      std::memcpy(&w, &bytes[at], 4);
      out.push_back(map.name(w));
    }
    return out;
  }

  // An entry's data as words (code addresses by module and offset) and the bytes after the last
  // whole word.
  std::pair<std::vector<std::string>, Bytes> data(const peisim::BootResult &r, const Bytes &bytes) const {
    return {words(r, bytes, 0), Bytes(bytes.end() - static_cast<std::ptrdiff_t>(bytes.size() % 4), bytes.end())};
  }

  void compare() {
    const auto &h = host_, &m = metal_;
    same("module count", h.modules.size(), m.modules.size());
    for (size_t i = 0; i < std::min(h.modules.size(), m.modules.size()); ++i) {
      const bool status = !skip_.moduleStatuses;
      same("module " + h.modules[i].name,
           std::tuple(h.modules[i].name, h.modules[i].dispatched, status ? h.modules[i].status : 0),
           std::tuple(m.modules[i].name, m.modules[i].dispatched, status ? m.modules[i].status : 0));
    }
    same("selected SKU", h.selected ? h.selected->id : ~0u, m.selected ? m.selected->id : ~0u);
    same("SKU count", h.skus.size(), m.skus.size());
    for (size_t i = 0; i < std::min(h.skus.size(), m.skus.size()); ++i) {
      const auto &a = h.skus[i], &b = m.skus[i];
      std::string at = "SKU " + std::to_string(a.id);
      same(at + " id and name", std::tuple(a.id, a.name), std::tuple(b.id, b.name));
      same(at + " GUID form", std::tuple(a.guid.Data1, a.guid.Data2, a.guid.Data3),
           std::tuple(b.guid.Data1, b.guid.Data2, b.guid.Data3));
      same(at + " entry count", a.entries.size(), b.entries.size());
      for (size_t e = 0; e < std::min(a.entries.size(), b.entries.size()); ++e) {
        same(at + " entry " + std::to_string(a.entries[e].id),
             std::tuple(a.entries[e].id, a.entries[e].size, host::formatGuid(a.entries[e].dataGuid)),
             std::tuple(b.entries[e].id, b.entries[e].size, host::formatGuid(b.entries[e].dataGuid)));
        same(at + " entry " + std::to_string(a.entries[e].id) + " data", data(h, a.entries[e].data),
             data(m, b.entries[e].data));
      }
    }
    for (const auto &[token, t] : h.pcd) {
      same("PCD token " + std::to_string(token), t.value, m.pcd.at(token).value);
    }
    same("PCD set count", h.pcdSets.size(), m.pcdSets.size());
    for (size_t i = 0; i < std::min(h.pcdSets.size(), m.pcdSets.size()); ++i) {
      same("PCD set #" + std::to_string(i + 1), std::tuple(h.pcdSets[i].set, h.pcdSets[i].module),
           std::tuple(m.pcdSets[i].set, m.pcdSets[i].module));
    }
    const host::ConsumerResult &hc = h.consumer, &mc = m.consumer;
    std::vector<std::pair<uint32_t, uint32_t>> hg, mg;
    for (const auto &e : hc.gpioProgrammed)
      hg.push_back({e.Port, e.Value});
    for (const auto &e : mc.gpioProgrammed)
      mg.push_back({e.Port, e.Value});
    same("GPIO list", hg, mg);
    auto clockBytes = [](const std::optional<ClockGenBlock> &c) {
      return c ? Bytes(reinterpret_cast<const uint8_t *>(&*c), reinterpret_cast<const uint8_t *>(&*c) + sizeof *c)
               : Bytes{};
    };
    same("clock block", clockBytes(hc.clock), clockBytes(mc.clock));
    auto fields = [](const host::ConsumerResult &c) {
      std::vector<std::tuple<int, int, int, uint32_t>> out;
      for (const auto &f : c.straps.value_or(std::vector<host::StrapField>{})) {
        out.push_back({f.word, f.offset, f.width, f.value});
      }
      return out;
    };
    same("strap fields", fields(hc), fields(mc));
    same("strap words", hc.strapWords, mc.strapWords);
    same("strap table terminated", hc.strapTableUnterminated, mc.strapTableUnterminated);
    same("EarlyHook status", hc.earlyHook.status, mc.earlyHook.status);
    same("LateHook status", hc.lateHook.status, mc.lateHook.status);
    if (!skip_.hookAccesses && skip_.processorEvents) {
      compareSteps(hookSteps(h), hookSteps(m));
    } else if (!skip_.hookAccesses) {
      compareAccesses("EarlyHook", hc.earlyHook.accesses, mc.earlyHook.accesses);
      compareAccesses("LateHook", hc.lateHook.accesses, mc.lateHook.accesses);
    }
    same("LateHook root-complex base", hc.lateHook.rootComplexBase, mc.lateHook.rootComplexBase);
    const host::LinkUse &hl = hc.link, &ml = mc.link;
    same("link override status", hl.overrideStatus, ml.overrideStatus);
    same("link changes", hl.changes.size(), ml.changes.size());
    for (size_t i = 0; i < std::min(hl.changes.size(), ml.changes.size()); ++i) {
      const auto &a = hl.changes[i], &b = ml.changes[i];
      same("link change " + std::to_string(i), std::tuple(a.offset, a.width, a.before, a.after),
           std::tuple(b.offset, b.width, b.before, b.after));
    }
    same("link optional hook", std::tuple(hl.hasOptionalHook, hl.optionalHookStatus),
         std::tuple(ml.hasOptionalHook, ml.optionalHookStatus));
    same("link-wide table", hl.linkWide, ml.linkWide);
    same("per-lane table", std::tuple(hl.perLanePresent, hl.perLane), std::tuple(ml.perLanePresent, ml.perLane));
    same("short link table", hl.shortTable, ml.shortTable);
    same("End-of-PEI status", h.endOfPei, m.endOfPei);
    if (!skip_.registrations) {
      same("what each module left in the store and the HOB list", registrations(h), registrations(m));
    }
    if (!skip_.hookAccesses && !skip_.processorEvents) {
      same("who made each access inside a hook", hookOrigins(h), hookOrigins(m));
    }
    same("published HOBs", h.hobs.size(), m.hobs.size());
    for (size_t i = 0; i < std::min(h.hobs.size(), m.hobs.size()); ++i) {
      compareHob(h.hobs[i], m.hobs[i]);
    }
  }

 private:
  // Field by field, only what the store wrote: a block as words (code addresses as module and
  // offset) and the bytes after its last whole word.
  void compareHob(const peisim::HobFile &a, const peisim::HobFile &b) {
    const std::string &label = a.label;
    same(label + " label", label, b.label);
    same(label + " length", a.bytes.size(), b.bytes.size());
    const std::vector<peisim::HobField> fa = peisim::writtenHobFields(a.bytes), fb = peisim::writtenHobFields(b.bytes);
    auto names = [](const std::vector<peisim::HobField> &f) {
      std::vector<std::string> out;
      for (const peisim::HobField &x : f) {
        out.push_back(x.name);
      }
      return out;
    };
    same(label + " fields", names(fa), names(fb));
    for (size_t i = 0; i < std::min(fa.size(), fb.size()); ++i) {
      const std::string field = label + " " + fa[i].name;
      if (fa[i].kind == peisim::HobField::Kind::Block) {
        same(field, data(host_, fa[i].compared), data(metal_, fb[i].compared));
      } else {
        same(field, fa[i].compared, fb[i].compared);
      }
    }
  }

  static std::vector<std::tuple<std::string, uint32_t, uint32_t, uint32_t, uint32_t>> registrations(
      const peisim::BootResult &r) {
    std::vector<std::tuple<std::string, uint32_t, uint32_t, uint32_t, uint32_t>> out;
    for (const peisim::Registration &g : r.registrations) {
      out.push_back({g.module, g.skuCount, g.nextEntryId, g.defaultHobs, g.currentHobs});
    }
    return out;
  }
  // The module and hook of every traced access a hook made, in order.
  static std::vector<std::pair<std::string, std::string>> hookOrigins(const peisim::BootResult &r) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const peisim::AccessOrigin &o : peisim::traceOrigins(r)) {
      if (!o.hook.empty()) {
        out.push_back({o.module, o.hook});
      }
    }
    return out;
  }

  // The steps of the hooks and the link operations as a recording cuts them (peisim::hostSteps).
  static std::vector<peisim::AccessStep> hookSteps(const peisim::BootResult &r) {
    std::vector<peisim::AccessStep> steps = peisim::hostSteps(r);
    std::erase_if(steps, [](const peisim::AccessStep &s) {
      return s.name != "EarlyHook" && s.name != "LateHook" && s.name != peisim::kLinkOperations;
    });
    return steps;
  }
  void compareSteps(const std::vector<peisim::AccessStep> &h, const std::vector<peisim::AccessStep> &m) {
    std::vector<std::string> hn, mn;
    for (const peisim::AccessStep &s : h) {
      hn.push_back(s.name);
    }
    for (const peisim::AccessStep &s : m) {
      mn.push_back(s.name);
    }
    same("recorded steps", hn, mn);
    for (size_t i = 0; i < std::min(h.size(), m.size()) && hn == mn; ++i) {
      compareAccesses(h[i].name, h[i].accesses, m[i].accesses);
    }
  }

  // Access by access; of a PUSHF only the interrupt flag is compared (the other flags are the
  // processor's own state at that instruction).
  void compareAccesses(const std::string &hook, const std::vector<host::Access> &h,
                       const std::vector<host::Access> &m) {
    for (size_t i = 0; i < std::max(h.size(), m.size()); ++i) {
      if (i >= h.size() || i >= m.size()) {
        same(hook + " access count", h.size(), m.size());
        return;
      }
      host::Access a = h[i], b = m[i];
      if (a.kind == host::AccessKind::Cpu && a.address == static_cast<uint32_t>(host::CpuEvent::ReadEflags)) {
        a.value &= EFLAGS_IF;
        b.value &= EFLAGS_IF;
      }
      same(hook + " access #" + std::to_string(i + 1), host::describe(a), host::describe(b));
    }
  }

  const peisim::BootResult &host_, &metal_;
  std::string target_;
  AgreementSkips skip_;
  std::string first_;
};

}  // namespace testing_support
