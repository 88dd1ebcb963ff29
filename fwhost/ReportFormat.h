// The serial report of a boot under QEMU, one record a line, shared by the firmware-side hosts that
// write it (the bare-metal image, the bridge) and the host programs that read it. A line is
// "pm:<tag>" followed by fields separated by one space. Numbers are upper-case hex without a prefix
// (a signed distance may start with '-'), but for the summary's counts, which are decimal as every
// count peisim prints; byte strings are upper-case hex, "-" when empty; GUIDs are in registry form;
// names (modules, labels) hold no spaces. Only the last field of an "error" line is free text. A
// byte of a name or text that a field cannot hold (a control byte such as a line end, a byte above
// 0x7E, the backslash, in a name the space) is written as \xHH (upper-case hex): no name a module
// carries can start a record. Lines without the prefix (the machine firmware's own output) are not
// part of the report. The last record is "summary".
#pragma once

namespace metal_report {

inline constexpr const char *Prefix = "pm:";
inline constexpr unsigned Version = 2;

// Each tag with its fields, in order; the readers check the count.
struct Record {
  const char *Tag;
  const char *Fields;
};

inline constexpr Record Records[] = {
    {"begin",
     "version board platformInfo traced migrateDistance migrateAfter earlyByte sataByte sata2Byte selectA "
     "selectB"},
    {"window", "pciWindowBase vendorDevice"},  // the configuration window after the move, and 0/0/0 read through it
    {"volume", "source address size"},         // source embedded or loaded (by QEMU's loader, at address)
    // Every PEIM of the volume in file order: its image from RVA 0 to its end (0 0 when not loaded),
    // status "-" when not dispatched, whether its DEPEX came to hold (0: never, so never loaded; 1:
    // it ran or its image was refused, an error line says why) and its DEPEX bytes ("-" without a
    // DEPEX section).
    {"module", "name base end dispatched status depexHeld depex"},
    {"callback", "guid status"},             // every notification callback, in the order they ran
    {"migration", "after distance result"},  // result "ok" or an error word
    {"sku", "id guid name current"},         // name as hex bytes
    {"entry", "skuId entryId dataGuid size data"},
    {"selected", "skuId"},  // "-" when no SKU is current
    {"pcd", "token type size value"},
    {"pcdset", "operation token size bytes status caller"},
    {"gpio", "present"},
    {"gpioentry", "port value"},
    {"clock", "present param0 param1 param2 param3 clockBytes"},
    {"straps", "present terminated"},
    {"strapfield", "word bitOffset bitWidth value"},
    {"strapword", "index value"},
    {"hook", "name present status rootComplexBase"},  // name early or late
    {"link", "present overrideStatus optionalPresent optionalStatus selectA selectB perLanePresent"},
    {"linkchange", "offset width before after"},
    {"linktable", "name bytes"},                             // name linkWide, perLane or short
    {"readback", "name value"},                              // registers read after the hooks
    {"phase", "name"},                                       // traced pass: who makes the accesses that follow
    {"access", "kind direction address width value count"},  // count: identical accesses in a row
    {"endofpei", "status"},                                  // "-" when the store never ran
    {"hob", "label valid bytes"},
    {"hobfault", "label offset text"},
    {"fault", "vector errorCode eip cr2 eipModule addressModule"},
    // Before each entry point is called: a report cut off after it (QEMU's time limit) names the
    // module whose entry point never returned.
    {"running", "name"},
    // After each entry point that returned: the store's SKU count and next entry id, and the SKU
    // HOBs published so far; what appears between two of them the module in between made.
    {"registered", "module skus nextEntryId defaultHobs currentHobs"},
    // Under the QEMU UEFI firmware: the PCD calls the bridge's front sent to the project's service
    // and to the firmware's, and the firmware's host-bridge device id (its token 19) at the end.
    {"pcdfront", "toOurs toFirmware firmwareHostBridgeId"},
    // The bridge told to let the firmware go on: the configuration window (register 0x60 of 0/0/0)
    // and the root-complex register (0xF0 of 0/31/0) as the firmware had them, each with what it
    // reads after the bridge gave it back.
    {"handback", "window windowNow rootComplex rootComplexNow"},
    {"error", "text"},
    // result ok or fail; decimal counts, each that of the records before it ("-": not reached)
    {"summary", "result modules failedModules skus hobs validHobs errors pcdsets registered"},
};

// Where a field stands in its record's list, counted from 0, and how many fields a record has: for
// writers that fill a record by field name. A tag or field that is not in Records does not compile.
void NoSuchRecordOrField();  // never defined: reached only while compiling a name that is not there

consteval bool SameName(const char *A, const char *B, char EndOfA) {
  for (; *A != EndOfA && *A != '\0'; ++A, ++B) {
    if (*A != *B) {
      return false;
    }
  }
  return *B == '\0';
}

consteval const char *FieldsOf(const char *Tag) {
  for (const Record &R : Records) {
    if (SameName(R.Tag, Tag, '\0')) {
      return R.Fields;
    }
  }
  NoSuchRecordOrField();
  return nullptr;
}

consteval unsigned FieldIndex(const char *Tag, const char *Field) {
  unsigned Index = 0;
  for (const char *F = FieldsOf(Tag); *F != '\0'; ++Index) {
    if (SameName(F, Field, ' ')) {
      return Index;
    }
    while (*F != ' ' && *F != '\0') {
      ++F;
    }
    F += *F == ' ' ? 1 : 0;
  }
  NoSuchRecordOrField();
  return 0;
}

consteval unsigned FieldCount(const char *Tag) {
  unsigned Count = 1;
  for (const char *F = FieldsOf(Tag); *F != '\0'; ++F) {
    Count += *F == ' ' ? 1 : 0;
  }
  return Count;
}

// The error texts of a boot that did not finish End-of-PEI; readers that find the same fault in
// the report themselves leave these out.
inline constexpr const char *EndOfPeiNeverRan = "End-of-PEI never ran: no callback was registered for it";
inline constexpr const char *EndOfPeiFailed = "the End-of-PEI callback failed";
inline constexpr const char *NoSkuHob = "End-of-PEI published no DefaultSkuHob";
inline constexpr const char *EndOfPeiErrors[] = {EndOfPeiNeverRan, EndOfPeiFailed, NoSkuHob};

// Exit values written to the debug-exit port; QEMU exits with (value << 1) | 1, so never 0.
inline constexpr unsigned ExitSuccess = 0x10;  // QEMU exit status 33
inline constexpr unsigned ExitFailure = 0x01;  // QEMU exit status 3
inline constexpr unsigned ExitStatusSuccess = (ExitSuccess << 1) | 1;
inline constexpr unsigned ExitStatusFailure = (ExitFailure << 1) | 1;

}  // namespace metal_report
