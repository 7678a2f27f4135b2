#pragma once
// Internal to common/: storage blocks of the byte strings and the "C" locale for numbers.
#include <cstdint>
#include <locale.h>

// A block of `size` bytes from the byte strings' allocator, or null.
uint8_t* AllocateByteStorage(uint32_t size);
// Wipes the whole block, tells the test observer, frees it. Null is ignored.
void ReleaseByteStorage(uint8_t* block, uint32_t size);
// The "C" locale (null if it cannot be made), used for every number-text conversion.
locale_t CNumericLocale();
