// The configuration store through its interface: sequences of all eleven operations with ids,
// GUIDs from a small pool and sizes from 0 to beyond the buffer, interleaved with heap moves
// (the old copy made inaccessible), End-of-PEI and injected allocation failures. Every buffer
// handed to the module ends at an inaccessible page. Each status must be the documented one the
// interface's behaviour gives, each read must hand back what was last written, the store's
// records must pass the record reader and match, and each published image must pass the HOB reader
// and match the store. Copies of the heap with some of the records' fields changed must be refused
// by the record reader, or read wholly inside the copy, never past it.
#include <fmt/format.h>
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "SkuHobReader.h"
#include "StoreRecordReader.h"
#include "fuzz/GuardedMemory.h"
#include "fuzz/StoreModel.h"
#include "host/Modules.h"
#include "host/Platform.h"
#include "host/Text.h"

namespace {

using model::Bytes;

// Drives the store module and a model of it side by side with the same operations. Each input gets
// a Session, which starts the module on a platform of its own and then takes steps until the bytes
// or the step limit run out. A step draws an operation and its arguments, lets the model predict
// the result, makes the call and compares status and outputs, then the records in the heap. The
// loaded module and the guarded buffers are shared by all inputs, while platform, model and log
// belong to the session. A difference prints the log and aborts.
constexpr EFI_GUID kSkuGuids[] = {MakeGuid("00000001-1111-4111-8111-111111111111"),
                                  MakeGuid("00000002-2222-4222-8222-222222222222"),
                                  MakeGuid("00000003-3333-4333-8333-333333333333")};
constexpr EFI_GUID kDataGuids[] = {MakeGuid("0a0a0a0a-0000-4000-8000-00000000000a"),
                                   MakeGuid("0b0b0b0b-0000-4000-8000-00000000000b"), PcdHookBlockGuid,
                                   GpioInitBlockGuid};
// With so few ids, random operations often meet an SKU that an earlier step made.
constexpr uint32_t kSkuIds[] = {DefaultSkuId, 0x00, 0x07, 0x30, 0x32, 0x36};
// The constructor gives the same start and step to the simulated counter and to the model; if they
// differed, the model could not follow what the store reads from the counter.
constexpr uint64_t kTscStart = 0x0000001234567800ull, kTscStep = 0x100;
// kMaxOperations counts steps of every kind. Once six moves or six End-of-PEI signals have been
// made, drawing another still uses up a step but does nothing.
constexpr int kMaxMoves = 6, kMaxEndOfPei = 6, kMaxOperations = 400;

// The statuses each operation documents, in slot order.
const std::vector<EFI_STATUS> kDocumented[] = {
    {EFI_SUCCESS, EFI_OUT_OF_RESOURCES},                                        // DefineSku
    {EFI_SUCCESS, EFI_OUT_OF_RESOURCES},                                        // GetSkuInfo
    {EFI_SUCCESS, EFI_OUT_OF_RESOURCES},                                        // SelectSku
    {EFI_SUCCESS, EFI_INVALID_PARAMETER, EFI_NOT_FOUND, EFI_OUT_OF_RESOURCES},  // AddDataBySkuGuid
    {EFI_SUCCESS, EFI_INVALID_PARAMETER, EFI_BUFFER_TOO_SMALL, EFI_NOT_FOUND},  // GetData
    {EFI_SUCCESS, EFI_INVALID_PARAMETER, EFI_NOT_FOUND},                        // GetNextData
    {EFI_SUCCESS, EFI_INVALID_PARAMETER, EFI_NOT_FOUND, EFI_OUT_OF_RESOURCES},  // UpdateDataById
    {EFI_SUCCESS, EFI_NOT_FOUND},                                               // RemoveDataById
    {EFI_SUCCESS, EFI_INVALID_PARAMETER, EFI_NOT_FOUND},                        // GetSkuData
    {EFI_SUCCESS, EFI_INVALID_PARAMETER, EFI_NOT_FOUND, EFI_OUT_OF_RESOURCES},  // SetSkuData
    {EFI_SUCCESS, EFI_INVALID_PARAMETER, EFI_OUT_OF_RESOURCES},                 // AddData
};
// Indexed by operation number, 0 to 10, in the order of kDocumented. step() also draws 14 and 15
// as second numbers for AddData and GetData, and these must not be used as an index.
const char *const kNames[] = {"DefineSku",  "GetSkuInfo",  "SelectSku",      "AddDataBySkuGuid",
                              "GetData",    "GetNextData", "UpdateDataById", "RemoveDataById",
                              "GetSkuData", "SetSkuData",  "AddData"};

// Byte loops the coverage instrumentation need not see: they would only slow every input down.
__attribute__((no_sanitize("coverage"), noinline)) void fillPattern(Bytes &b, uint8_t seed) {
  for (size_t i = 0; i < b.size(); ++i) {
    // The cast wraps at 256: seed 250 gives 250, 1, 8, 15. Because 7 is odd, the pattern repeats
    // only after 256 bytes, so a block copied from a slightly wrong offset does not compare equal.
    b[i] = static_cast<uint8_t>(seed + i * 7);
  }
}
__attribute__((no_sanitize("coverage"), noinline)) bool allFill(const uint8_t *p, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (p[i] != GuardedSlot::kFill) {
      return false;
    }
  }
  return true;
}

const host::LoadedModule &storeModule() {
  static const host::LoadedModule module = [] {
    host::LoadResult r = host::loadModule(host::defaultVolumePath(), "SkuConfigStore");
    if (!r.module) {
      fprintf(stderr, "%s\n", r.error.c_str());
      abort();
    }
    return *r.module;
  }();
  return module;
}

// The caller's side of every call: inputs and outputs, each in a buffer of its own.
struct Buffers {
  // One slot per argument, because placing a second value in a slot overwrites the first. A
  // pointer into a slot is good only until that slot is used again.
  GuardedSlot block, buffer, skuGuid, dataGuid, name, size, cursor, guidOut, nameOut;
};
// Each slot maps its pages in the constructor and does not unmap them, so one static set keeps the
// number of mappings constant however many inputs run.
Buffers &buffers() {
  static Buffers b;
  return b;
}

class Session {
 public:
  // The counter is set before the module starts, so that its first reading already matches the
  // model's. The model is made only after the start, because it takes over the number of heap
  // bytes in use at that point; step() compares that number from then on.
  explicit Session(FuzzedDataProvider &in) : in_(in) {
    platform_.hardware().setTsc(kTscStart, kTscStep);
    if (host::runModule(platform_, storeModule()) != EFI_SUCCESS) {
      finding("the store did not start");
    }
    locate();
    auto &heap = platform_.foundation().heap();
    model_.emplace(heap.capacity(), heap.used(), kTscStart, kTscStep);
    checkRecords();
  }

  void run() {
    // A step that runs out of bytes halfway still completes, because FuzzedDataProvider then hands
    // out the lowest value of each range.
    for (int n = 0; n < kMaxOperations && in_.remaining_bytes() > 0; ++n) {
      step();
    }
  }

 private:
  // Each step adds its line to the log before it makes the call, so the last line printed is the
  // call that failed.
  [[noreturn]] void finding(const std::string &what) {
    fprintf(stderr, "store: %s\nafter these calls:\n%s", what.c_str(), log_.c_str());
    abort();
  }

  // Has to be called again after each heap move, because the descriptor's address moves with the
  // heap.
  void locate() {
    void *ppi = nullptr;
    if (platform_.foundation().locatePpi(&SkuConfigStorePpiGuid, 0, nullptr, &ppi) != EFI_SUCCESS) {
      finding("the interface cannot be located");
    }
    store_ = static_cast<SkuConfigStorePpi *>(ppi);
  }

  model::Store &m() { return *model_; }

  // Inputs, from the fuzzer's bytes.
  uint32_t skuId() {
    // Of nine equally likely draws, 6 takes the id of an SKU in the model, 7 takes any 32-bit
    // value and the other seven take one of kSkuIds. Draw 6 relies on the model holding at least
    // one SKU.
    switch (in_.ConsumeIntegralInRange(0, 8)) {
      case 6:
        return m().skus[in_.ConsumeIntegralInRange<size_t>(0, m().skus.size() - 1)].id;
      case 7:
        return in_.ConsumeIntegral<uint32_t>();
      default:
        return kSkuIds[in_.ConsumeIntegralInRange<size_t>(0, std::size(kSkuIds) - 1)];
    }
  }
  std::optional<EFI_GUID> skuGuid() {
    // Of eight draws, one gives no GUID, one the default SKU's, two that of an SKU in the model
    // and four one from the pool.
    switch (in_.ConsumeIntegralInRange(0, 7)) {
      case 0:
        return std::nullopt;
      case 1:
        return DefaultSkuGuid;
      case 2:
      case 3:  // a GUID some SKU has, made up ones included
        return m().skus[in_.ConsumeIntegralInRange<size_t>(0, m().skus.size() - 1)].guid;
      default:
        return kSkuGuids[in_.ConsumeIntegralInRange<size_t>(0, std::size(kSkuGuids) - 1)];
    }
  }
  std::optional<EFI_GUID> dataGuid() {
    if (in_.ConsumeIntegralInRange(0, 9) == 0) {
      return std::nullopt;
    }
    return kDataGuids[in_.ConsumeIntegralInRange<size_t>(0, std::size(kDataGuids) - 1)];
  }
  std::optional<std::string> name() {
    switch (in_.ConsumeIntegralInRange(0, 6)) {
      case 0:
        return std::nullopt;
      case 1:
        return "";
      case 2:
        return "Harrowfield";
      // Fifteen characters and the zero exactly fill the 16-byte name field; the twenty letters of
      // the next case do not fit into it.
      case 3:
        return "FifteenCharName";
      case 4:
        return "ANameOfTwentyLetters";
      default: {
        // The module sees a C string, so the name is cut at its first zero byte to keep the
        // model's copy and the log the same. Without a zero, find gives npos and substr keeps the
        // whole string.
        std::string s = in_.ConsumeRandomLengthString(24);
        return s.substr(0, s.find('\0'));
      }
    }
  }
  uint32_t size() {
    switch (in_.ConsumeIntegralInRange(0, 15)) {
      case 0:
        return 0;
      case 1:
        return 12;
      case 2:
        return 168;
      case 3:
        return in_.ConsumeIntegralInRange<uint32_t>(1, 4096);
      case 4:
        // 0x10000 equals GuardedSlot::kRoom, the most a slot can hold. A larger size here would
        // abort in place() before the module is called.
        return in_.PickValueInArray<uint32_t>({0xFFF0, 0xFFF1, 0x10000});
      default:
        return in_.ConsumeIntegralInRange<uint32_t>(1, 64);
    }
  }
  // One draw in sixteen gives no block, which reaches the module as a null pointer. That differs
  // from a block of size 0, which is present but empty.
  std::optional<Bytes> block(uint32_t n) {
    if (in_.ConsumeIntegralInRange(0, 15) == 0) {
      return std::nullopt;
    }
    Bytes b(n);
    fillPattern(b, in_.ConsumeIntegral<uint8_t>());
    return b;
  }
  uint32_t entryId() {
    switch (in_.ConsumeIntegralInRange(0, 6)) {
      case 0:
        return 0;
      case 1:
        return m().nextId;
      case 2:
        return 0xFFFFFFFF;
      case 3:
        // The range ends one above the next id to be given out, so it covers ids in use, ids
        // already removed and ids not yet assigned.
        return in_.ConsumeIntegralInRange<uint32_t>(1, m().nextId + 1);
      default: {
        std::vector<uint32_t> ids;
        for (const auto &s : m().skus) {
          for (const auto &e : s.entries) {
            ids.push_back(e.id);
          }
        }
        // Three of the seven draws end here and pick an entry that exists in some SKU. With no
        // entries at all, 1 is returned.
        return ids.empty() ? 1 : ids[in_.ConsumeIntegralInRange<size_t>(0, ids.size() - 1)];
      }
    }
  }

  // Pointers to the caller's copies, each ending at an inaccessible page; none where absent.
  template <typename T>
  static T *at(GuardedSlot &slot, const std::optional<T> &v) {
    return v ? slot.place(*v) : nullptr;
  }
  // As a plain function this overload wins over the template, which would copy the std::string
  // object instead of its characters. The zero is the last byte before the inaccessible page, so
  // reading on past it faults.
  static const char *at(GuardedSlot &slot, const std::optional<std::string> &s) {
    return s ? reinterpret_cast<const char *>(slot.place(s->c_str(), s->size() + 1)) : nullptr;
  }
  // An empty block gives the address of the inaccessible page: not null, but any read through it
  // faults.
  static const void *at(GuardedSlot &slot, const std::optional<Bytes> &b) {
    return b ? slot.place(b->data(), b->size()) : nullptr;
  }

  std::string text(const std::optional<EFI_GUID> &g) { return g ? host::formatGuid(*g).substr(0, 8) : "null"; }

  void expectStatus(int op, EFI_STATUS got, EFI_STATUS want) {
    const auto &allowed = kDocumented[op];
    // The list is checked before the prediction, so a status that the operation does not document
    // is reported even if the model expects it too.
    if (std::find(allowed.begin(), allowed.end(), got) == allowed.end()) {
      finding(std::string(kNames[op]) + " returned " + host::statusName(got) + ", which it does not document");
    }
    if (got != want) {
      finding(std::string(kNames[op]) + " returned " + host::statusName(got) + " where its behaviour gives " +
              host::statusName(want));
    }
  }

  // What a read wrote, against what it should have written (and nothing more).
  void expectRead(const char *op, const model::Read &want, uint32_t sizeBefore, const uint32_t *size,
                  std::optional<uint32_t> cursorBefore, const uint32_t *cursor, const uint8_t *buffer, size_t room) {
    // Where the model gives no size or cursor, that output must still hold what it held before the
    // call.
    if (size != nullptr && *size != want.size.value_or(sizeBefore)) {
      finding(std::string(op) + " left the size at " + std::to_string(*size));
    }
    // cursorBefore is dereferenced even when the model gives a cursor, so a caller that passes
    // cursor must pass cursorBefore as well.
    if (cursor != nullptr && *cursor != want.cursor.value_or(*cursorBefore)) {
      finding(std::string(op) + " left the cursor at " + std::to_string(*cursor));
    }
    if (buffer == nullptr) {
      return;
    }
    // When no block is due, written is 0 and the whole buffer must still hold the fill. When one
    // is due, only the bytes after it must.
    const size_t written = want.buffer ? want.buffer->size() : 0;
    if (written > 0 && memcmp(buffer, want.buffer->data(), written) != 0) {
      finding(std::string(op) + " handed back other bytes than were last written");
    }
    if (!allFill(buffer + written, room - written)) {
      finding(std::string(op) + " wrote beyond the block it handed back");
    }
    if (!buffers().buffer.untouchedBefore(room)) {
      finding(std::string(op) + " wrote in front of the buffer");
    }
  }

  void step() {
    const int op = in_.ConsumeIntegralInRange(0, 16);
    const uint32_t usedBefore = platform_.foundation().heap().used();
    if (usedBefore != m().heap.used) {
      finding("the heap holds " + std::to_string(usedBefore) + " bytes where the operations allocate " +
              std::to_string(m().heap.used));
    }
    switch (op) {
      case 0:
      case 2:
        defineOrSelect(op);
        break;
      case 1:
        getSkuInfo();
        break;
      case 3:
      case 10:
      case 14:
        addData(op);
        break;
      case 4:
      case 15:
        getData();
        break;
      case 5:
      case 8:
        cursorRead(op);
        break;
      case 6:
      case 9:
        update(op);
        break;
      case 7:
        removeData();
        break;
      case 11:
        move();
        break;
      case 12:
        endOfPei();
        break;
      case 13:
        failAllocations();
        break;
      case 16:
        damagedCopy();
        break;
    }
    checkRecords();
  }

  // DefineSku (op 0) or SelectSku (op 2).
  void defineOrSelect(int op) {
    Buffers &b = buffers();
    uint32_t id = skuId();
    auto guid = skuGuid();
    auto nm = name();
    log_ += fmt::format("{}({:#x}, {}, {})\n", kNames[op], id, text(guid), nm ? "\"" + *nm + "\"" : "null");
    const EFI_GUID *g = at(b.skuGuid, guid);
    const char *n = at(b.name, nm);
    EFI_STATUS want = op == 0 ? m().defineSku(id, guid ? &*guid : nullptr, nm ? nm->c_str() : nullptr)
                              : m().selectSku(id, guid ? &*guid : nullptr, nm ? nm->c_str() : nullptr);
    EFI_STATUS got = op == 0 ? store_->DefineSku(store_, id, g, n) : store_->SelectSku(store_, id, g, n);
    expectStatus(op, got, want);
  }

  // GetSkuInfo, with and without the outputs.
  void getSkuInfo() {
    Buffers &b = buffers();
    uint32_t id = skuId();
    bool wantGuid = in_.ConsumeBool(), wantName = in_.ConsumeBool();
    log_ += fmt::format("GetSkuInfo({:#x})\n", id);
    EFI_GUID *g = wantGuid ? reinterpret_cast<EFI_GUID *>(b.guidOut.place(nullptr, 16)) : nullptr;
    char *n = wantName ? reinterpret_cast<char *>(b.nameOut.place(nullptr, 16)) : nullptr;
    Bytes name;
    EFI_GUID guid{};
    EFI_STATUS want = m().getSkuInfo(id, &name, &guid);
    expectStatus(1, store_->GetSkuInfo(store_, id, g, n), want);
    if (want == EFI_SUCCESS && g != nullptr && !GuidEqual(*g, guid)) {
      finding("GetSkuInfo handed back another GUID");
    }
    if (want == EFI_SUCCESS && n != nullptr) {
      if (memcmp(n, name.data(), name.size()) != 0) {
        finding("GetSkuInfo handed back another name");
      }
      if (!allFill(reinterpret_cast<const uint8_t *>(n) + name.size(), 16 - name.size())) {
        finding("GetSkuInfo wrote past the name's zero");
      }
    }
  }

  // AddDataBySkuGuid (op 3) or AddData (ops 10, 14).
  void addData(int op) {
    Buffers &b = buffers();
    const bool bySkuGuid = op == 3;
    uint32_t id = bySkuGuid ? 0 : skuId();
    auto guid = bySkuGuid ? skuGuid() : std::nullopt;
    auto data = dataGuid();
    auto bytes = block(size());
    log_ += bySkuGuid ? fmt::format("AddDataBySkuGuid({}, {}, {} bytes)\n", text(guid), text(data),
                                    bytes ? std::to_string(bytes->size()) : "null")
                      : fmt::format("AddData({:#x}, {}, {} bytes)\n", id, text(data),
                                    bytes ? std::to_string(bytes->size()) : "null");
    const EFI_GUID *d = at(b.dataGuid, data);
    const void *p = at(b.block, bytes);
    const uint32_t n = bytes ? static_cast<uint32_t>(bytes->size()) : size();
    // Without a block, the size still goes in as given: nothing may be read.
    if (bySkuGuid) {
      EFI_STATUS want =
          m().addDataBySkuGuid(guid ? &*guid : nullptr, data ? &*data : nullptr, bytes ? &*bytes : nullptr);
      expectStatus(3, store_->AddDataBySkuGuid(store_, at(b.skuGuid, guid), d, p, n), want);
    } else {
      EFI_STATUS want = m().addData(id, data ? &*data : nullptr, bytes ? &*bytes : nullptr);
      expectStatus(10, store_->AddData(store_, id, d, p, n), want);
    }
  }

  // GetData, with rooms around the block's size.
  void getData() {
    Buffers &b = buffers();
    auto data = dataGuid();
    const bool haveBuffer = in_.ConsumeIntegralInRange(0, 15) != 0, haveSize = in_.ConsumeIntegralInRange(0, 15) != 0;
    model::Read want{EFI_INVALID_PARAMETER, {}, {}, {}};
    uint32_t room = 0;
    if (data) {
      uint32_t blockSize = m().getData(&*data, 0xFFFFFFFF).size.value_or(0);
      switch (in_.ConsumeIntegralInRange(0, 5)) {
        case 0:
          room = 0;
          break;
        case 1:
          room = blockSize == 0 ? 0 : blockSize - 1;
          break;
        case 2:
          room = blockSize + in_.ConsumeIntegralInRange<uint32_t>(1, 16);
          break;
        case 3:
          room = 0xFFFFFFFF;  // more than the buffer holds: the block alone is written
          break;
        default:
          room = blockSize;
      }
      if (haveBuffer && haveSize) {
        want = m().getData(&*data, room);
      }
    }
    const size_t bufferBytes = std::min<size_t>(room, GuardedSlot::kRoom);
    log_ += fmt::format("GetData({}, room {})\n", text(data), room);
    uint8_t *buffer = haveBuffer ? b.buffer.place(nullptr, bufferBytes) : nullptr;
    uint32_t *sizeAt = haveSize ? b.size.place(room) : nullptr;
    expectStatus(4, store_->GetData(store_, at(b.dataGuid, data), buffer, sizeAt), want.status);
    expectRead("GetData", want, room, sizeAt, std::nullopt, nullptr, buffer, bufferBytes);
  }

  // GetNextData (op 5) or GetSkuData (op 8), from a cursor.
  void cursorRead(int op) {
    Buffers &b = buffers();
    const bool bySku = op == 8;
    auto guid = bySku ? skuGuid() : std::nullopt;
    auto data = dataGuid();
    std::optional<uint32_t> cursor;
    if (in_.ConsumeIntegralInRange(0, 3) != 0) {
      cursor = entryId();
    }
    const bool haveBuffer = in_.ConsumeIntegralInRange(0, 15) != 0, haveSize = in_.ConsumeIntegralInRange(0, 15) != 0;
    model::Read want{EFI_INVALID_PARAMETER, {}, {}, {}};
    if (data && haveBuffer && haveSize && (!bySku || guid)) {
      want = m().cursorWalk(guid, *data, cursor);
    }
    // These reads take no buffer size: the caller's buffer holds the block it is to receive.
    const size_t room = want.buffer ? want.buffer->size() : in_.ConsumeIntegralInRange<size_t>(0, 8);
    log_ += fmt::format("{}({}{}, cursor {})\n", kNames[op], bySku ? text(guid) + ", " : "", text(data),
                        cursor ? std::to_string(*cursor) : "null");
    uint8_t *buffer = haveBuffer ? b.buffer.place(nullptr, room) : nullptr;
    const uint32_t sizeBefore = 0x5A5A5A5A;
    uint32_t *sizeAt = haveSize ? b.size.place(sizeBefore) : nullptr;
    uint32_t *cursorAt = at(b.cursor, cursor);
    const EFI_GUID *d = at(b.dataGuid, data);
    EFI_STATUS got = bySku ? store_->GetSkuData(store_, at(b.skuGuid, guid), d, cursorAt, buffer, sizeAt)
                           : store_->GetNextData(store_, d, cursorAt, buffer, sizeAt);
    expectStatus(op, got, want.status);
    expectRead(kNames[op], want, sizeBefore, sizeAt, cursor, cursorAt, buffer, room);
  }

  // UpdateDataById (op 6) or SetSkuData (op 9).
  void update(int op) {
    Buffers &b = buffers();
    const bool bySku = op == 9;
    auto guid = bySku ? skuGuid() : std::nullopt;
    auto data = bySku ? dataGuid() : std::nullopt;
    uint32_t id = entryId();
    auto bytes = block(in_.ConsumeBool() ? size() : in_.ConsumeIntegralInRange<uint32_t>(0, 24));
    log_ += fmt::format("{}({}{} id {}, {} bytes)\n", kNames[op], bySku ? text(guid) + ", " : "",
                        bySku ? text(data) + "," : "", id, bytes ? std::to_string(bytes->size()) : "null");
    const void *p = at(b.block, bytes);
    const uint32_t n = bytes ? static_cast<uint32_t>(bytes->size()) : 8;
    if (bySku) {
      EFI_STATUS want = !guid || !data || !bytes ? EFI_INVALID_PARAMETER : m().setSkuData(*guid, *data, id, *bytes);
      expectStatus(9, store_->SetSkuData(store_, at(b.skuGuid, guid), at(b.dataGuid, data), id, p, n), want);
    } else {
      EFI_STATUS want = !bytes ? EFI_INVALID_PARAMETER : m().updateDataById(id, *bytes);
      expectStatus(6, store_->UpdateDataById(store_, id, p, n), want);
    }
  }

  // RemoveDataById.
  void removeData() {
    uint32_t id = entryId();
    log_ += fmt::format("RemoveDataById({})\n", id);
    expectStatus(7, store_->RemoveDataById(store_, id), m().removeDataById(id));
  }

  // An allocation failing from now on.
  void failAllocations() {
    uint32_t nth = in_.ConsumeIntegralInRange<uint32_t>(1, 3);
    log_ += fmt::format("fail allocation {} from now\n", nth);
    platform_.foundation().heap().failAllocation(nth);
    m().heap.failCountdown = nth;
  }

  void move() {
    if (moves_ == kMaxMoves) {
      return;
    }
    ++moves_;
    // One to three times 0x100000 bytes, up or down.
    const int64_t distance = (in_.ConsumeBool() ? 1 : -1) * int64_t{0x100000} * in_.ConsumeIntegralInRange(1, 3);
    const bool seal = in_.ConsumeIntegralInRange(0, 3) != 0;
    log_ += fmt::format("heap moved by {:#x}{}\n", distance, seal ? ", old copy inaccessible" : "");
    SkuConfigStorePpi *before = store_;
    // A nonzero result means that the heap stayed where it was, so store_ remains good and nothing
    // is to be located again.
    if (platform_.foundation().migrate(distance)) {
      log_ += "  (the range was taken: no move)\n";
      return;
    }
    // With the old copy sealed, a pointer the store failed to convert faults when it is used
    // instead of quietly reading old data.
    if (seal && !platform_.foundation().heap().sealPrevious()) {
      finding("the old heap copy cannot be made inaccessible");
    }
    locate();
    if (reinterpret_cast<uintptr_t>(store_) != reinterpret_cast<uintptr_t>(before) + distance) {
      finding("the store's descriptor was not converted with the heap");
    }
  }

  void endOfPei() {
    if (endOfPeis_ == kMaxEndOfPei) {
      return;
    }
    ++endOfPeis_;
    log_ += "End-of-PEI\n";
    host::Foundation &f = platform_.foundation();
    auto *handoff = reinterpret_cast<const EFI_HOB_HANDOFF_INFO_TABLE *>(f.hobList());
    // Bytes left in the HOB list: its capacity less the part before EfiEndOfHobList and less one
    // generic header. It must be taken before the signal, because publishing uses it up.
    const uint32_t room = static_cast<uint32_t>(host::Foundation::kHobListCapacity -
                                                (handoff->EfiEndOfHobList - reinterpret_cast<uintptr_t>(f.hobList())) -
                                                sizeof(EFI_HOB_GENERIC_HEADER));
    // HOBs from earlier signals stay in the list; these counts let the loop below skip them.
    const size_t defaults = f.guidHobs(DefaultSkuHobGuid).size(), currents = f.guidHobs(CurrentSkuHobGuid).size();
    std::vector<model::Image> want;
    const EFI_STATUS wantStatus = m().endOfPei(room, &want);
    const size_t callbacks = f.callbackResults().size();
    f.signalEndOfPei();
    if (f.callbackResults().size() != callbacks + 1 ||
        !GuidEqual(*f.callbackResults().back().guid, EndOfPeiPhasePpiGuid)) {
      finding("End-of-PEI did not run the store's callback once");
    }
    if (f.callbackResults().back().status != wantStatus) {
      finding("OnEndOfPei returned " + host::statusName(f.callbackResults().back().status) + " where " +
              host::statusName(wantStatus) + " was due");
    }
    std::vector<const EFI_HOB_GUID_TYPE *> published;
    // Images of the default SKU are gathered before those of the current one, and the comparison
    // by index needs the model to list them in the same order.
    for (auto [guid, before] : {std::pair{DefaultSkuHobGuid, defaults}, std::pair{CurrentSkuHobGuid, currents}}) {
      auto all = f.guidHobs(guid);
      published.insert(published.end(), all.begin() + static_cast<long>(before), all.end());
    }
    if (published.size() != want.size()) {
      finding("End-of-PEI published " + std::to_string(published.size()) + " images where " +
              std::to_string(want.size()) + " were due");
    }
    for (size_t i = 0; i < want.size(); ++i) {
      const auto *hob = reinterpret_cast<const uint8_t *>(published[i]);
      const model::Image &w = want[i];
      SkuHobReader reader;
      if (reader.Open(hob, published[i]->Header.HobLength) != EFI_SUCCESS) {
        finding(std::string("a published image does not pass the reader: ") + SkuHobFaultText(reader.Fault()));
      }
      // A HOB's length is rounded up to a multiple of 8: an image of 100 bytes gives 107 & ~7,
      // which is 104.
      if (!GuidEqual(published[i]->Name, w.hobGuid) || published[i]->Header.HobLength != ((w.hob.size() + 7) & ~7u)) {
        finding("an image was published under another name or length");
      }
      // The bytes between the name's end and EntryCount are left out of the comparison, since only
      // the name itself is predicted.
      const size_t nameFieldEnd = 24 + offsetof(SkuHobImage, EntryCount);
      if (memcmp(hob, w.hob.data(), w.nameEnd) != 0 ||
          memcmp(hob + nameFieldEnd, w.hob.data() + nameFieldEnd, w.hob.size() - nameFieldEnd) != 0) {
        finding("a published image differs from the store's SKU");
      }
    }
  }

  StoreMemory heapMemory() {
    const host::Heap &heap = platform_.foundation().heap();
    return StoreMemory::InPlace(heap.base(), heap.capacity());
  }

  // The store's records, through the record reader, against the model; only where the store has
  // brought its pointers up to date (after a move, the next operation does).
  void checkRecords() {
    StoreRecordReader records;
    if (records.OpenHeader(heapMemory(), store_) != EFI_SUCCESS) {
      finding(std::string("the store's header does not pass the record reader: ") +
              StoreRecordFaultText(records.Fault()));
    }
    if (!records.Rebased()) {
      return;
    }
    const model::Store &s = m();
    if (records.SkuCount() != s.skus.size() || records.EntryCount() != s.entryCount() ||
        records.NextEntryId() != s.nextId) {
      finding("the store's header counts differ from what the operations did");
    }
    if (records.Open(heapMemory(), store_) != EFI_SUCCESS) {
      finding(fmt::format("the store's records do not pass the record reader: {} at {:#x}",
                          StoreRecordFaultText(records.Fault()), records.FaultAddress()));
    }
    size_t index = 0;
    records.ForEachSku([&](const StoreSkuView &sku) {
      const model::Sku &want = s.skus[index];
      if (sku.SkuId != want.id || !GuidEqual(sku.SkuGuid, want.guid) || memcmp(sku.Name, want.name.data(), 16) != 0 ||
          sku.EntryCount != want.entries.size()) {
        finding("SKU " + std::to_string(index) + " differs from what the operations made of it");
      }
      if (sku.Current != (s.current == index)) {
        finding("the current SKU is another one");
      }
      size_t e = 0;
      records.ForEachEntry(sku, [&](const StoreEntryView &entry) {
        const model::Entry &we = want.entries[e++];
        if (entry.EntryId != we.id || !GuidEqual(entry.DataGuid, we.dataGuid) || entry.Size != we.bytes.size() ||
            (entry.Size != 0 && memcmp(entry.Data, we.bytes.data(), entry.Size) != 0)) {
          finding("entry " + std::to_string(we.id) + " differs from what was last written to it");
        }
      });
      ++index;
    });
    StoreSkuView current;
    if (s.current.has_value() != (records.CurrentSku(&current) == EFI_SUCCESS)) {
      finding("the current SKU is wrong");
    }
  }

  // Where the records of an intact copy lie (offsets from the heap's base) and how long each is:
  // the header, every SKU, every entry.
  struct Record {
    uint32_t offset, size;
  };
  std::vector<Record> recordsIn(const StoreMemory &copy) {
    StoreRecordReader records;
    const EFI_STATUS status = records.Open(copy, store_);
    std::vector<Record> found = {
        {static_cast<uint32_t>(records.HeaderAddress() - copy.Base), StoreRecordReader::HeaderSize}};
    if (status != EFI_SUCCESS) {
      return found;
    }
    records.ForEachSku([&](const StoreSkuView &sku) {
      found.push_back({static_cast<uint32_t>(sku.Address - copy.Base), StoreRecordReader::SkuRecordSize});
      records.ForEachEntry(sku, [&](const StoreEntryView &e) {
        found.push_back({static_cast<uint32_t>(e.Address - copy.Base), StoreRecordReader::EntryRecordSize});
      });
    });
    return found;
  }

  // A copy of the heap's bytes, some words of its records changed: the record reader must refuse it
  // with a fault it names, or read it wholly inside the copy; its pointer walk must end. The copy
  // is a buffer of its own, so a read past it is a finding of the address sanitizer.
  void damagedCopy() {
    const host::Heap &heap = platform_.foundation().heap();
    Bytes bytes(reinterpret_cast<const uint8_t *>(heap.base()),
                reinterpret_cast<const uint8_t *>(heap.base()) + heap.used());
    const StoreMemory copy{heap.base(), heap.used(), bytes.data()};
    const std::vector<Record> records = recordsIn(copy);
    const int changes = in_.ConsumeIntegralInRange(1, 3);
    for (int n = 0; n < changes; ++n) {
      const Record &r = records[in_.ConsumeIntegralInRange<size_t>(0, records.size() - 1)];
      const uint32_t at = r.offset + 4 * in_.ConsumeIntegralInRange<uint32_t>(0, r.size / 4 - 1);
      const Record &other = records[in_.ConsumeIntegralInRange<size_t>(0, records.size() - 1)];
      uint32_t word = 0;
      memcpy(&word, &bytes[at], 4);
      const uint32_t base = static_cast<uint32_t>(heap.base());
      switch (in_.ConsumeIntegralInRange(0, 6)) {
        case 0:
          word = 0;
          break;
        case 1:
          word = base + other.offset + 8 * in_.ConsumeIntegralInRange(0, 2);
          break;  // a record, its links
        case 2:
          word = base + heap.used() - in_.ConsumeIntegralInRange(0, 8);
          break;  // at the copy's end
        case 3:
          word = base - 8;
          break;
        case 4:
          word += in_.ConsumeBool() ? 1 : -1;
          break;
        case 5:
          word = 0xFFFFFFFF;
          break;
        default:
          word = in_.ConsumeIntegral<uint32_t>();
      }
      memcpy(&bytes[at], &word, 4);
      log_ += fmt::format("reader over a copy with the word at heap offset {:#x} set to {:#x}\n", at, word);
    }
    StoreRecordReader reader;
    if (reader.Open(copy, store_) != EFI_SUCCESS) {
      const char *text = StoreRecordFaultText(reader.Fault());
      if (reader.Fault() == StoreRecordFault::None || std::string(text) == "unknown fault") {
        finding("the record reader refused a copy without naming a fault");
      }
    } else {
      readWhollyInside(reader, bytes);
    }
    // It must end (else the fuzzer's timeout finds it) and read only inside the copy.
    reader.ForEachPointer([](const StorePointer &) {});
  }

  // A copy the reader accepted: every walk succeeds, holds what the header counts, and hands out
  // blocks inside the copy.
  void readWhollyInside(StoreRecordReader &reader, const Bytes &bytes) {
    uint32_t skus = 0, entries = 0;
    const EFI_STATUS walked = reader.ForEachSku([&](const StoreSkuView &sku) {
      ++skus;
      uint32_t own = 0;
      if (reader.ForEachEntry(sku,
                              [&](const StoreEntryView &e) {
                                ++own;
                                if (e.Size != 0 &&
                                    (e.Data < bytes.data() || e.Data + e.Size > bytes.data() + bytes.size())) {
                                  finding("the record reader handed out a block outside the copy");
                                }
                              }) != EFI_SUCCESS ||
          own != sku.EntryCount) {
        finding("an entry list of an accepted copy does not read as its SKU counts it");
      }
      entries += own;
    });
    if (walked != EFI_SUCCESS || skus != reader.SkuCount() || entries != reader.EntryCount()) {
      finding("an accepted copy does not read as its header counts it");
    }
  }

  FuzzedDataProvider &in_;
  host::Platform platform_;
  SkuConfigStorePpi *store_ = nullptr;
  // Optional because it can be made only once the module has run and the heap's use is known.
  std::optional<model::Store> model_;
  std::string log_;
  int moves_ = 0, endOfPeis_ = 0;
};

}  // namespace

// The session keeps a reference to the provider, so the provider is declared first and outlives
// it. libFuzzer expects 0 from a normal run; failures abort instead.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzedDataProvider in(data, size);
  Session session(in);
  session.run();
  return 0;
}
