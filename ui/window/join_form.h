// The join form: reads the display name and the session key, checks them,
// stores them in CallState and starts the call. Window thread only.
#pragma once
#include <cstddef>
#include <cstdint>

#include "protocol/call_protocol.h"  // kSessionKeyChars

namespace orvalen {

constexpr int32_t kNameFieldLimit = 32;  // characters the name field accepts
constexpr int32_t kKeyFieldLimit = 75;   // characters the key field accepts
constexpr size_t kNameReadUnits = 65;    // UTF-16 buffer the name is read into
constexpr size_t kKeyReadUnits = 80;     // UTF-16 buffer the key text is read into
constexpr size_t kLocalNameBytes = 64;   // longest display name in UTF-8

// The wide-character space class: what a key text may hold between its
// digits (space, tab, line breaks and the other Unicode spaces).
[[nodiscard]] bool IsKeySpace(char16_t c);

// Normalises a pasted key text: whitespace anywhere is skipped, every other
// character must be a hexadecimal digit, and exactly 32 must be there.
// Returns 1 with the lower-case key and its terminator in key[0..32]; 0 with
// key emptied when the text is empty, holds another character or has fewer
// or more than 32 digits (rejected at the 33rd).
[[nodiscard]] int32_t NormaliseSessionKey(const char16_t* text, char16_t key[kSessionKeyChars + 1]);

// Checks a display name and converts it to UTF-8. Returns 1 with the
// terminated name in utf8; 0 when the name is empty or only U+0020 spaces,
// is not valid UTF-16, or its UTF-8 form is longer than 64 bytes.
[[nodiscard]] int32_t ConvertDisplayName(const char16_t* name, char utf8[kLocalNameBytes + 1]);

// Copies the longest prefix of whole characters of a UTF-8 text that fits
// in maxUnits - 1 UTF-16 units into dst and terminates it (how a field's
// text is read into its fixed buffer). Returns the units copied; invalid
// UTF-8 gives 0.
[[nodiscard]] size_t Utf8PrefixToUtf16(const char* text, char16_t* dst, size_t maxUnits);

// Reads both fields and starts a call when they pass. Problems go to the
// status line through PostCallStatus; the name is checked only after the
// key passed.
void SubmitJoinForm();

}  // namespace orvalen
