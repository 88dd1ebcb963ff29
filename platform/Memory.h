// Memory routines each module carries. The compiler's own memcpy/memset calls resolve here too.
#pragma once

#include "Uefi.h"

// Copies Length bytes; overlapping ranges are handled in both directions.
void *CopyMem(void *Destination, const void *Source, UINTN Length);
void *SetMem(void *Buffer, UINTN Length, uint8_t Value);
void *ZeroMem(void *Buffer, UINTN Length);
// Fill with a repeated pattern; a tail shorter than the pattern gets its low bytes.
void *SetMem32(void *Buffer, UINTN Length, uint32_t Value);
void *SetMem64(void *Buffer, UINTN Length, uint64_t Value);
