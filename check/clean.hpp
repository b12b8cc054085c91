// SPDX-License-Identifier: MIT
// Text from outside the checker (a folder's name, a compiler's errors, what
// a program wrote) made safe for every form: nothing a terminal obeys, and
// nothing XML or JSON cannot carry, reaches a report as it came.
#pragma once

#include <array>
#include <cstdio>
#include <string>
#include <string_view>

namespace check {

// What of the line's own layout a form keeps as it is.
enum class Keep {
    Lines,  // line ends and tabs kept: JSON, XML and CSV carry them
    None    // every control shown: one line of a terminal's report
};

namespace detail {

// The length of the UTF-8 sequence at `at` if it is a valid one of a
// character to show, 0 otherwise: C1 controls (a terminal obeys them, CSI
// U+009B and OSC U+009D among them), surrogates and non-characters
// (U+FDD0..U+FDEF, and U+xFFFE, U+xFFFF of every plane, which XML refuses)
// are not.
inline std::size_t utf8_length(std::string_view text, std::size_t at)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    std::size_t length = 0;
    char32_t code = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1FU;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0FU;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07U;
    } else {
        return 0;
    }
    if (at + length > text.size()) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0U) != 0x80U) {
            return 0;
        }
        code = (code << 6U) | (byte(at + i) & 0x3FU);
    }
    const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
    const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
    const bool c1 = code >= 0x80 && code <= 0x9F;
    const bool non_character = (code >= 0xFDD0 && code <= 0xFDEF) || (code & 0xFFFEU) == 0xFFFEU;
    return overlong || surrogate || c1 || non_character || code > 0x10FFFF ? 0 : length;
}

}  // namespace detail

// `text` with every control character (C0, DEL, C1 whether a byte or
// UTF-8), every byte that is not valid UTF-8 and every non-character shown
// as \xNN, a byte each; line ends and tabs kept where `keep` keeps them.
// A backslash stays as it is: the text is read, not parsed back.
inline std::string clean_text(std::string_view text, Keep keep = Keep::Lines)
{
    std::string shown;
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const bool kept = keep == Keep::Lines && (byte == '\n' || byte == '\t');
        if (kept || (byte >= 0x20 && byte < 0x7F)) {
            shown += text[i++];
            continue;
        }
        const std::size_t length = byte >= 0x80 ? detail::utf8_length(text, i) : 0;
        if (length > 0) {
            shown += text.substr(i, length);
            i += length;
            continue;
        }
        // A sequence refused is shown a byte at a time: its lead here, the rest after it.
        std::array<char, 8> hex{};
        static_cast<void>(std::snprintf(hex.data(), hex.size(), "\\x%02x", byte));
        shown += hex.data();
        ++i;
    }
    return shown;
}

}  // namespace check
