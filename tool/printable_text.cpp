/*
 * Replaces control bytes one for one; bytes from 0x80 up stay, so UTF-8 survives.
 */
#include "tool/printable_text.h"

std::string PrintableText(const std::string& text) {
    std::string shown = text;
    for (char& c : shown) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) c = '?';
    }
    return shown;
}
