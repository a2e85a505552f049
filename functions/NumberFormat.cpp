#include "functions/NumberFormat.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "functions/FormatProfile.h"

namespace stratum {

namespace {

// The precision of the general form: pictures round the digits a user sees in
// FloatToStr, so that 1.005 (binary 1.00499999...) rounds as the "1.005" it
// reads as.
constexpr int kSignificant = 15;

// |value| as 0.d1d2...dn x 10^exponent, without trailing zeros. count == 0 is zero.
// Fixed storage: every path through a picture works on this and appends to the
// caller's string, nothing else.
struct TDecimal {
    // Room for every digit of a 64-bit integer, which is written exactly.
    std::array<char, 21> digits{};
    int count = 0;
    int exponent = 0;

    // Digit i of the endless expansion: zeros beyond the stored ones.
    char At(int i) const { return i >= 0 && i < count ? digits[static_cast<size_t>(i)] : '0'; }

    void StripTrailingZeros() {
        while (count > 0 && digits[static_cast<size_t>(count - 1)] == '0') --count;
        if (count == 0) exponent = 0;
    }
};

TDecimal ToDecimal(double magnitude) {
    TDecimal d;
    if (magnitude == 0) return d;
    // "d.dddddddddddddde+x": 15 significant digits, correctly rounded from the binary.
    char buf[40];
    const auto res = std::to_chars(buf, buf + sizeof buf, magnitude, std::chars_format::scientific, kSignificant - 1);
    const char* p = buf;
    for (; p < res.ptr && *p != 'e'; ++p)
        if (*p != '.' && d.count < kSignificant) d.digits[static_cast<size_t>(d.count++)] = *p;
    int exp10 = 0;
    if (p < res.ptr) {
        ++p;
        if (p < res.ptr && *p == '+') ++p;
        std::from_chars(p, res.ptr, exp10);
    }
    d.exponent = exp10 + 1;
    d.StripTrailingZeros();
    return d;
}

// |value| exactly, every digit of it: a 64-bit identifier or count must not
// come out rounded to 15 digits.
TDecimal IntegerToDecimal(std::uint64_t magnitude) {
    TDecimal d;
    if (magnitude == 0) return d;
    char buf[24];
    const auto res = std::to_chars(buf, buf + sizeof buf, magnitude);
    for (const char* p = buf; p < res.ptr; ++p) d.digits[static_cast<size_t>(d.count++)] = *p;
    d.exponent = d.count;
    d.StripTrailingZeros();
    return d;
}

// Keeps the first `keep` digits, rounding half away from zero (the digits are
// a magnitude, so "up" is away from zero).
void RoundTo(TDecimal& d, int keep) {
    if (d.count <= keep) return;
    if (keep < 0) {
        d.count = 0;
        d.exponent = 0;
        return;
    }
    const bool up = d.digits[static_cast<size_t>(keep)] >= '5';
    d.count = keep;
    if (up) {
        int i = keep - 1;
        while (i >= 0 && d.digits[static_cast<size_t>(i)] == '9') --i;
        if (i < 0) {
            // All nines (or nothing kept): the carry makes a new leading 1.
            d.digits[0] = '1';
            d.count = 1;
            ++d.exponent;
            return;
        }
        ++d.digits[static_cast<size_t>(i)];
        d.count = i + 1;
    }
    d.StripTrailingZeros();
}

void AppendExponentDigits(std::string& out, int magnitude, int minDigits) {
    char buf[12];
    const auto res = std::to_chars(buf, buf + sizeof buf, magnitude);
    const auto len = static_cast<int>(res.ptr - buf);
    if (len < minDigits) out.append(static_cast<size_t>(minDigits - len), '0');
    out.append(buf, res.ptr);
}

// FloatToStr's general form, written straight into out. It must give exactly
// FloatToStr's text (the tests hold the two together); it is repeated here only
// because FloatToStr returns a new string and this is the path of every row
// printed without a picture.
void AppendGeneral(std::string& out, double value) {
    if (std::isnan(value)) {
        out += "NAN";
        return;
    }
    if (std::isinf(value)) {
        out += value < 0 ? "-INF" : "INF";
        return;
    }
    if (value == 0) {
        out += '0';
        return;
    }
    const TDecimal d = ToDecimal(std::fabs(value));
    const char* digits = d.digits.data();
    const auto count = static_cast<size_t>(d.count);
    if (value < 0) out += '-';
    if (d.exponent > kSignificant || d.exponent < -3) {
        out += digits[0];
        if (count > 1) {
            out += FormatProfile.DecimalSeparator;
            out.append(digits + 1, count - 1);
        }
        out += 'E';
        if (d.exponent - 1 < 0) out += '-';
        AppendExponentDigits(out, std::abs(d.exponent - 1), 1);
    } else if (d.exponent <= 0) {
        out += '0';
        out += FormatProfile.DecimalSeparator;
        out.append(static_cast<size_t>(-d.exponent), '0');
        out.append(digits, count);
    } else {
        const auto whole = static_cast<size_t>(d.exponent);
        if (count <= whole) {
            out.append(digits, count);
            out.append(whole - count, '0');
        } else {
            out.append(digits, whole);
            out += FormatProfile.DecimalSeparator;
            out.append(digits + whole, count - whole);
        }
    }
}

bool IsQuote(char c) { return c == '\'' || c == '"'; }

// Index just past the quoted text opening at i (the section end when it is never closed).
size_t SkipQuoted(std::string_view s, size_t i) {
    const size_t close = s.find(s[i], i + 1);
    return close == std::string_view::npos ? s.size() : close + 1;
}

bool IsDigitPlace(char c) { return c == '0' || c == '#'; }

// Splits at ";" outside quotes; a fourth and later sections are never used.
int SplitSections(std::string_view picture, std::array<std::string_view, 3>& sections) {
    int count = 0;
    size_t start = 0;
    size_t i = 0;
    while (i < picture.size() && count < 2) {
        if (IsQuote(picture[i])) {
            i = SkipQuoted(picture, i);
        } else if (picture[i] == ';') {
            sections[static_cast<size_t>(count++)] = picture.substr(start, i - start);
            start = ++i;
        } else {
            ++i;
        }
    }
    size_t end = picture.size();
    if (count == 2) {
        // The third section ends at a further ";" if there is one.
        for (i = start; i < picture.size();) {
            if (IsQuote(picture[i])) {
                i = SkipQuoted(picture, i);
            } else if (picture[i] == ';') {
                end = i;
                break;
            } else {
                ++i;
            }
        }
    }
    sections[static_cast<size_t>(count++)] = picture.substr(start, end - start);
    return count;
}

// What one section asks of the number. Worked out by a scan of the section,
// the same walk the printing does, so the two agree on every character.
struct TLayout {
    int intPlaces = 0;  // digit places before the decimal point
    int minInt = 0;     // integer places from the first "0" on
    int fracPlaces = 0;
    int minFrac = 0;    // fraction places up to the last "0"
    bool grouping = false;
    bool scientific = false;
    size_t expPos = 0;  // the "E" of the exponent
    int expZeros = 0;   // "0"s after its sign (at most four)

    bool HasDigits() const { return intPlaces + fracPlaces > 0; }
};

TLayout ScanSection(std::string_view s) {
    TLayout l;
    int firstZero = -1;
    bool point = false;
    for (size_t i = 0; i < s.size();) {
        const char c = s[i];
        if (IsQuote(c)) {
            i = SkipQuoted(s, i);
            continue;
        }
        if (IsDigitPlace(c)) {
            if (!point) {
                if (c == '0' && firstZero < 0) firstZero = l.intPlaces;
                ++l.intPlaces;
            } else {
                ++l.fracPlaces;
                if (c == '0') l.minFrac = l.fracPlaces;
            }
        } else if (c == '.') {
            point = true;
        } else if (c == ',') {
            if (!point) l.grouping = true;
        } else if ((c == 'E' || c == 'e') && i + 1 < s.size() && (s[i + 1] == '+' || s[i + 1] == '-') &&
                   l.HasDigits()) {
            l.scientific = true;
            l.expPos = i;
            for (size_t k = i + 2; k < s.size() && s[k] == '0' && l.expZeros < 4; ++k) ++l.expZeros;
            // Everything after the exponent is text, so the scan ends here.
            break;
        }
        ++i;
    }
    l.minInt = firstZero < 0 ? 0 : l.intPlaces - firstZero;
    // Grouping an exponent form's mantissa has no meaning; it is ignored there.
    if (l.scientific) l.grouping = false;
    return l;
}

// Rounds d as the section shows it. Returns the number of digits of d that come
// before the decimal point (in exponent form: before the mantissa's point) and
// sets exp10 to the exponent printed.
int RoundForSection(TDecimal& d, const TLayout& l, int& exp10) {
    exp10 = 0;
    if (!l.scientific) {
        RoundTo(d, d.exponent + l.fracPlaces);
        return d.exponent;
    }
    if (d.count == 0) return 0;
    // The exponent can always be moved so that no leading "#" is needed: the
    // mantissa gets one integer digit per integer "0" place, at least one.
    const int mantissaInt = l.intPlaces == 0 ? 0 : std::max(1, l.minInt);
    RoundTo(d, mantissaInt + l.fracPlaces);
    exp10 = d.exponent - mantissaInt;
    return mantissaInt;
}

// Prints the section with the rounded digits. point: digits of d before the
// decimal point. minus: a "-" goes just before the number's first character.
void EmitSection(std::string& out, std::string_view s, const TLayout& l, const TDecimal& d, int point, int exp10,
                 bool minus) {
    const int intDigits = d.count == 0 ? 0 : std::max(0, point);
    const int printedInt = std::max(intDigits, l.minInt);
    const int significantFrac = d.count == 0 ? 0 : std::max(0, d.count - point);
    const int shownFrac = std::max(l.minFrac, std::min(significantFrac, l.fracPlaces));

    auto startNumber = [&] {
        if (minus) {
            out += '-';
            minus = false;
        }
    };
    // q is the power of ten of the digit: 0 for units, -1 for tenths.
    auto emitDigit = [&](int q) {
        startNumber();
        out += d.At(point - 1 - q);
        if (l.grouping && q > 0 && q % 3 == 0) out += FormatProfile.ThousandSeparator;
    };

    int intPlace = 0;
    int fracPlace = 0;
    bool pointSeen = false;
    bool afterExponent = false;
    for (size_t i = 0; i < s.size();) {
        const char c = s[i];
        if (IsQuote(c)) {
            const size_t close = s.find(c, i + 1);
            if (close == std::string_view::npos) {
                out.append(s.substr(i + 1));
                break;
            }
            out.append(s.substr(i + 1, close - i - 1));
            i = close + 1;
            continue;
        }
        if (afterExponent) {
            out += c;
            ++i;
            continue;
        }
        if (l.scientific && i == l.expPos) {
            out += c;
            if (exp10 < 0)
                out += '-';
            else if (s[i + 1] == '+')
                out += '+';
            AppendExponentDigits(out, std::abs(exp10), std::max(1, l.expZeros));
            i += 2 + static_cast<size_t>(l.expZeros);
            afterExponent = true;
            continue;
        }
        if (IsDigitPlace(c)) {
            if (!pointSeen) {
                const int p = l.intPlaces - 1 - intPlace;
                // The first place takes every digit the picture has no place for.
                if (intPlace == 0)
                    for (int q = printedInt - 1; q > p; --q) emitDigit(q);
                if (p < printedInt) emitDigit(p);
                ++intPlace;
            } else {
                ++fracPlace;
                if (fracPlace <= shownFrac) emitDigit(-fracPlace);
            }
        } else if (c == '.' && !pointSeen) {
            pointSeen = true;
            // No integer places at all (".00"): the integer digits still print, here.
            if (l.intPlaces == 0)
                for (int q = printedInt - 1; q >= 0; --q) emitDigit(q);
            if (shownFrac > 0) {
                startNumber();
                out += FormatProfile.DecimalSeparator;
            }
        } else if (c != ',') {
            out += c;
        }
        ++i;
    }
}

}  // namespace

namespace {

// The picture applied to a magnitude's digits; general is the text of a
// picture that has nothing to print with.
template <typename TGeneral>
void AppendFormatDigits(std::string& out, std::string_view picture, bool negative, TDecimal digits,
                        const TGeneral& general) {
    std::array<std::string_view, 3> sections{};
    const int count = SplitSections(picture, sections);

    size_t which = negative && count >= 2 && !sections[1].empty() ? 1 : 0;
    if (sections[which].empty()) {
        general(false);
        return;
    }
    TLayout layout = ScanSection(sections[which]);
    int exp10 = 0;
    int point = RoundForSection(digits, layout, exp10);

    if (digits.count == 0) {
        // Shows as zero: it is printed as zero, by the zero section when there is one.
        which = count >= 3 && !sections[2].empty() ? 2 : 0;
        if (sections[which].empty()) {
            general(true);
            return;
        }
        layout = ScanSection(sections[which]);
        digits = TDecimal{};
        point = RoundForSection(digits, layout, exp10);
        EmitSection(out, sections[which], layout, digits, point, exp10, false);
        return;
    }
    // Only the first section prints a negative value's sign itself; the
    // negative section's own text stands for it.
    EmitSection(out, sections[which], layout, digits, point, exp10, negative && which == 0);
}

}  // namespace

void AppendFormatFloat(std::string& out, std::string_view picture, double value) {
    if (picture.empty() || !std::isfinite(value)) {
        AppendGeneral(out, value);
        return;
    }
    AppendFormatDigits(out, picture, value < 0, ToDecimal(std::fabs(value)),
                       [&](bool zero) { AppendGeneral(out, zero ? 0 : value); });
}

void AppendFormatInteger(std::string& out, std::string_view picture, std::int64_t value) {
    const std::uint64_t magnitude =
        value < 0 ? std::uint64_t(0) - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    auto general = [&](bool zero) {
        char buf[24];
        const auto res = std::to_chars(buf, buf + sizeof buf, zero ? std::int64_t(0) : value);
        out.append(buf, res.ptr);
    };
    if (picture.empty()) {
        general(false);
        return;
    }
    AppendFormatDigits(out, picture, value < 0, IntegerToDecimal(magnitude), general);
}

std::string FormatInteger(std::string_view picture, std::int64_t value) {
    std::string out;
    AppendFormatInteger(out, picture, value);
    return out;
}

std::string FormatFloat(std::string_view picture, double value) {
    std::string out;
    AppendFormatFloat(out, picture, value);
    return out;
}

}  // namespace stratum
