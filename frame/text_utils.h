// Small text and date helpers shared by the program. Where texts are
// compared without regard to case, only a to z are folded to A to Z.
#pragma once

#include <cstdint>
#include <string>

#include "platform/local_time.h"

// Removes every space, tab, carriage return and line feed at the end.
void TrimRight(std::string& text);

// The text with a to z turned into A to Z; other bytes unchanged.
std::string UpperCase(const std::string& text);

// Equality with a to z folded.
bool EqualNoCase(const std::string& a, const std::string& b);

// Whether `text` begins with `prefix`, a to z folded.
bool StartsWithNoCase(const std::string& text, const std::string& prefix);

// The position of the first occurrence of `pattern` in `text`, both
// compared in upper case; std::string::npos when there is none.
size_t FindNoCase(const std::string& text, const std::string& pattern);

// Whole days from `from` to `to` (local date-times), truncated toward zero.
int32_t DaysBetween(const platform::SystemTime& from, const platform::SystemTime& to);

// The leading decimal number of a text (optional sign, then digits), 0 when
// there is none: the C library's atoi without its undefined overflow.
int32_t LeadingNumber(const std::string& text);
