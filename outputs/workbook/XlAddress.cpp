// Cell and range addresses in A1 notation, sheet references and sheet names.
#include <string>

#include "outputs/workbook/Workbook.h"

namespace stratum {

namespace {

// Column numbers are bijective base 26, so 1 is A, 26 is Z and 27 is AA. Letters come out least
// significant first into buf and are appended in reverse. For example, col 28 gives rem 1 ('B')
// and col 1, then rem 0 ('A') and col 0, so "AB" is appended. A col of zero or less appends
// nothing, and buf stops after eight letters.
void AppendColumnLetters(std::string& out, int col) {
    char buf[8];
    int n = 0;
    while (col > 0 && n < 8) {
        int rem = (col - 1) % 26;
        buf[n++] = static_cast<char>('A' + rem);
        col = (col - 1) / 26;
    }
    while (n > 0) out.push_back(buf[--n]);
}

}  // namespace

// With absolute set, both the column letters and the row get a '$'; (3, 5, true) gives "$C$5".
std::string XlCellAddress(int col, int row, bool absolute) {
    std::string out;
    if (absolute) out.push_back('$');
    AppendColumnLetters(out, col);
    if (absolute) out.push_back('$');
    out += std::to_string(row);
    return out;
}

std::string XlRangeAddress(const TXlRange& range, bool absolute) {
    std::string a = XlCellAddress(range.firstCol, range.firstRow, absolute);
    // A one-cell range is written as a single address rather than "A1:A1".
    if (range.firstCol == range.lastCol && range.firstRow == range.lastRow) return a;
    return a + ":" + XlCellAddress(range.lastCol, range.lastRow, absolute);
}

// The sheet name is quoted, and any apostrophe in it is doubled, so O'Neil with A1 gives
// 'O''Neil'!$A$1.
std::string XlSheetReference(std::string_view sheetName, const TXlRange& range) {
    std::string out = "'";
    for (char c : sheetName) {
        if (c == '\'') out.push_back('\'');
        out.push_back(c);
    }
    out += "'!";
    out += XlRangeAddress(range, true);
    return out;
}

std::string XlValidSheetName(std::string_view name) {
    std::string out;
    for (char c : name) {
        // These characters are dropped outright, not replaced.
        if (c == ':' || c == '\\' || c == '/' || c == '?' || c == '*' || c == '[' || c == ']') continue;
        if (static_cast<unsigned char>(c) < 0x20) continue;
        out.push_back(c);
    }
    // 31 characters, counted as characters, never cutting a UTF-8 sequence.
    size_t chars = 0, cut = out.size();
    for (size_t i = 0; i < out.size(); ++i) {
        // UTF-8 continuation bytes (10xxxxxx) are not counted, so the cut lands on the lead byte
        // of the 32nd character.
        if ((static_cast<unsigned char>(out[i]) & 0xC0) == 0x80) continue;
        if (chars == 31) { cut = i; break; }
        ++chars;
    }
    out.resize(cut);
    while (!out.empty() && out.front() == '\'') out.erase(out.begin());
    while (!out.empty() && out.back() == '\'') out.pop_back();
    // This is the fallback when filtering and trimming leave nothing.
    if (out.empty()) out = "Sheet";
    return out;
}

}  // namespace stratum
