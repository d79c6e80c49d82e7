#pragma once
// Names of recordings.

#include <string>
#include <string_view>

#include "core/schedule.h"

namespace zel {

// Replaces / : * ? < > | and the double quote by their full-width forms and the backslash by
// "￥"; a TAB becomes a blank and every other control character (C0, DEL) is dropped; removes
// leading and trailing blanks (the blanks sondrix trims from its values, and no others).
std::string SafeFileName(std::string_view text);

// The wave file name of a recording started by a macro: SafeFileName of the comment without line
// breaks, cut to 128 bytes, "_" when not empty, then yyyy_mmdd_hhmmss.WAV of `now`.
std::string MacroRecFileName(std::string_view comment, DTNum now);

}  // namespace zel
