// UTF-8 checks and the UTF-16 round trip that keeps every Windows file name openable.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zorvane {

// Strict UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF, no cut sequence.
bool is_valid_utf8(std::string_view bytes);

// The length of the strict UTF-8 sequence that starts at `at`, or 0 when the byte there
// starts none.
std::size_t utf8_sequence_length(std::string_view bytes, std::size_t at);

// UTF-16 to UTF-8. An unpaired surrogate, which a Windows file name may hold, becomes its
// three-byte generalised form (ED A0..BF xx); that is not valid UTF-8, so such a name
// stays recognisable, yet converts back to the very same UTF-16.
std::string utf8_from_utf16(std::u16string_view units);

// The inverse, including those generalised surrogates. Each byte that starts no valid
// sequence becomes U+FFFD.
std::u16string utf16_from_utf8(std::string_view bytes);

}  // namespace zorvane
