/*
 * Estimates how wide a text is drawn and turns that into a column width. TextPixelWidth walks the
 * UTF-8 bytes itself, taking ASCII widths from the table and decoding other characters only to
 * choose a narrow or wide width. It sums the widths per line and keeps the widest line.
 * ColumnWidthForPixels takes that pixel figure and the workbook's digit width.
 */
#include "outputs/workbook/TextWidth.h"

#include <algorithm>
#include <cmath>

namespace stratum::xlsx {

namespace {

// Pixel widths at 11 pt of the printable ASCII characters, from space (32) to "~" (126).
constexpr unsigned char kAsciiWidths[95] = {
    3, 3, 4, 7, 7, 10, 10, 2, 4, 4, 7, 7, 3, 4, 3, 5,    // space ! " # $ % & ' ( ) * + , - . /
    7, 7, 7, 7, 7, 7, 7, 7, 7, 7,                        // 0-9
    3, 3, 7, 7, 7, 6, 12,                                // : ; < = > ? @
    8, 8, 8, 9, 7, 7, 9, 9, 3, 4, 8, 6, 12, 9, 10, 7, 10, 8, 7, 7, 9, 8, 13, 8, 7, 7,  // A-Z
    4, 5, 4, 7, 7, 4,                                    // [ \ ] ^ _ `
    7, 7, 6, 7, 7, 4, 6, 7, 3, 3, 6, 3, 11, 7, 7, 7, 7, 5, 5, 4, 7, 6, 10, 6, 6, 5,    // a-z
    4, 7, 4, 7};                                         // { | } ~

bool Wide(unsigned cp) {
    return (cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0xA4CF) || (cp >= 0xAC00 && cp <= 0xD7A3) ||
           (cp >= 0xF900 && cp <= 0xFAFF) || (cp >= 0xFF00 && cp <= 0xFF60) || (cp >= 0x20000 && cp <= 0x3FFFD);
}

}  // namespace

double TextPixelWidth(std::string_view s, double fontSize, bool bold) {
    double widest = 0, line = 0;
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // A newline ends a line, so only the widest line counts, not the whole text.
        if (c == '\n') {
            widest = std::max(widest, line);
            line = 0;
            ++i;
            continue;
        }
        if (c < 0x80) {
            // Tabs and other control characters add no width.
            line += (c >= 32 && c <= 126) ? kAsciiWidths[c - 32] : 0;
            ++i;
            continue;
        }
        unsigned cp = 0;
        // The lead byte gives the sequence length. A stray continuation byte counts as one
        // character.
        size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        cp = n == 4 ? c & 0x07 : n == 3 ? c & 0x0F : n == 2 ? c & 0x1F : c;
        // Decoding stops at the end of the string, but i still advances by n, which ends the loop.
        // For "é" (C3 A9), cp is 0x03 << 6 | 0x29 = 0xE9, which is not wide, so it adds 7.
        for (size_t k = 1; k < n && i + k < s.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        line += Wide(cp) ? 14 : 7;
        i += n;
    }
    widest = std::max(widest, line);
    // At 14 pt bold, a 100 px line gives ceil(100 * 14 / 11 * 1.07) = 137.
    double scale = fontSize / 11.0 * (bold ? 1.07 : 1.0);
    return std::ceil(widest * scale);
}

double ColumnWidthForPixels(double pixels, int maxDigitWidth) {
    // For 65 px with a digit width of 7: trunc(70 / 7 * 256) / 256 = 10.
    double w = std::trunc((pixels + 5) / maxDigitWidth * 256) / 256;
    return std::min(w, 255.0);
}

}  // namespace stratum::xlsx
