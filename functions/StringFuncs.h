// The string-functions unit: plain routines without state for text handling,
// SQL literals, booleans, person names, host identifiers and spreadsheet
// columns. The date routines of the same unit are in functions/DateTime.h,
// included here so that one include gives the whole unit.
//
// Callers everywhere depend on the exact behaviour of these routines (the SQL
// text literal is in every statement the suite writes), so each one does
// precisely what its comment says, odd corners included.
//
// Texts are UTF-8. Positions are 1-based byte positions. "Trimmed" means with
// leading and trailing characters of codes 0 to 32 removed. Upper and lower
// case follow the format profile: ASCII and the Latin letters of the old
// Windows code page and Latin Extended-A; other characters are kept. The
// Ascii routines alone change the 26 ASCII letters and nothing else.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "functions/DateTime.h"

namespace stratum {

// ---- ASCII characters -----------------------------------------------------------
//
// For texts whose letters are ASCII by their definition: keywords, switches,
// GUIDs, key names, SQL type names. These read no locale, and take a plain
// char: the <cctype> functions are undefined for a negative char, which every
// byte of a UTF-8 character beyond ASCII is. A byte above 127 is never a
// letter, digit or blank here and keeps its case.

constexpr bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool IsAsciiUpper(char c) { return c >= 'A' && c <= 'Z'; }
constexpr bool IsAsciiLower(char c) { return c >= 'a' && c <= 'z'; }
constexpr bool IsAsciiAlpha(char c) { return IsAsciiUpper(c) || IsAsciiLower(c); }
constexpr bool IsAsciiAlnum(char c) { return IsAsciiAlpha(c) || IsAsciiDigit(c); }
constexpr bool IsAsciiHexDigit(char c) { return IsAsciiDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }
// Blank, tab, line feed, vertical tab, form feed, carriage return: the white
// space of the C locale. (Trim's blanks are all codes 0 to 32.)
constexpr bool IsAsciiSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
constexpr char AsciiUpper(char c) { return IsAsciiLower(c) ? static_cast<char>(c - 'a' + 'A') : c; }
constexpr char AsciiLower(char c) { return IsAsciiUpper(c) ? static_cast<char>(c - 'A' + 'a') : c; }
std::string AsciiUpperCase(std::string_view s);
std::string AsciiLowerCase(std::string_view s);
// Equal ignoring the case of ASCII letters only; other bytes must be equal.
bool SameAsciiText(std::string_view a, std::string_view b);
// Below, at or above 0 as a sorts before, with or after b: byte by byte as
// unsigned values with ASCII letters upper-cased ("_" after "Z"), and a text
// before any longer text it begins.
int CompareAsciiText(std::string_view a, std::string_view b);
// s begins with prefix, ignoring the case of ASCII letters.
bool StartsWithAsciiText(std::string_view s, std::string_view prefix);
// Not empty, and nothing but the digits 0-9.
bool AllAsciiDigits(std::string_view s);

// ---- general helpers -----------------------------------------------------------

std::string Trim(std::string_view s);
std::string TrimLeft(std::string_view s);
std::string TrimRight(std::string_view s);
std::string AnsiUpperCase(std::string_view s);
std::string AnsiLowerCase(std::string_view s);
bool SameText(std::string_view a, std::string_view b);  // equal ignoring case
// 0-based byte index of the first occurrence of sub ignoring case, or npos.
size_t FindText(std::string_view s, std::string_view sub);

// ---- text routines ---------------------------------------------------------------

// The text after the first "-" (all of it when there is none) is not empty and
// holds only digits and at most one "." -- so "." and "12-34" are numeric.
bool IsNumeric(std::string_view s);
std::string ReverseStr(std::string_view s);  // by characters
// The text before the last c; s unchanged when c does not occur.
std::string CutAtLastChar(std::string_view s, char c);
std::string TextBefore(std::string_view s, char c);     // empty when c does not occur
std::string TextAfterLast(std::string_view s, char c);  // empty when c does not occur
std::string UpperFirst(std::string_view s);
// Every "'" and every '"' becomes two single quotes.
std::string DoubleQuoteChars(std::string_view s);
// 0 for a blank text, else 1 + the spaces of the trimmed text (a double space counts twice).
int WordCount(std::string_view s);
// Case-sensitive; an empty old text leaves s unchanged.
std::string ReplaceFirst(std::string_view s, std::string_view oldText, std::string_view newText);
std::string ReplaceAll(std::string_view s, std::string_view oldText, std::string_view newText);
// As ReplaceAll, finding oldText without regard to case.
std::string ReplaceAllText(std::string_view s, std::string_view oldText, std::string_view newText);
// As ReplaceAllText, leaving every occurrence that lies inside a '...' literal
// alone: a name in SQL is replaced, the same word in a text value is not.
std::string ReplaceAllTextOutsideLiterals(std::string_view s, std::string_view oldText, std::string_view newText);
// list := the pieces of s between occurrences of the one-character separator;
// empty pieces stay except a trailing one; a longer separator never matches.
void SplitByChar(std::string_view s, std::string_view separator, std::vector<std::string>& list);
std::vector<std::string> SplitByChar(std::string_view s, std::string_view separator);
std::string FirstWord(std::string_view s);  // up to the first space or "("
std::string LastWord(std::string_view s);
std::string NthWord(std::string_view s, int n);  // 0-based
// The trimmed text without suffix when it ends with it; otherwise s unchanged.
std::string StripSuffix(std::string_view suffix, std::string_view s);
std::string FirstTokenOutsideParens(std::string_view s);
// Every c (ignoring case) at parenthesis level 0 replaced by r; the level
// changes on "(" and ")" before the character itself is looked at.
std::string ReplaceOutsideParens(std::string_view s, char c, std::string_view r);
int LastPos(std::string_view sub, std::string_view s);  // 0 when none
// Upper case outside quotes; "'" and '"' toggle one shared inside-quotes state.
std::string UpperOutsideQuotes(std::string_view s);
// The value after key (found ignoring case) in "key=value;..." or "key: value" texts.
std::string ValueAfterKey(std::string_view s, std::string_view key);
// Every Password= (or PWD=) item of a connection string, found ignoring case
// and blanks around "=", gets the given password as its value. A password with
// ";", "{", "}" or leading or trailing blanks is written in braces ("}"
// doubled), so it can never add attributes; a plain password is written as
// it stands. Without such an item the connection string is returned unchanged.
std::string ReplacePasswordItem(std::string_view connection, std::string_view password);

// ---- masks ---------------------------------------------------------------------------

// The two ways the suite writes a mask. The texts they apply to decide which:
// a "9" in a file mask is a 9 (file names hold years), and the fixed formats
// of dates and codes are told apart by the case and place of every character.
enum class TMaskRules {
    // A picture of a text of fixed length: "9" stands for one digit 0-9 and
    // every other character for itself, case counting ("AB12" fits "AB99",
    // "Ab12" does not).
    Picture,
    // A file-name mask of the Windows rules the stored settings were written
    // for: "*" any run of characters, "?" exactly one character, letters
    // compared without regard to case (as AnsiUpperCase), and a mask ending in
    // ".*" also matching a name without that dot ("*.*" matches every name).
    FileName,
};
bool MatchesMask(std::string_view s, std::string_view mask, TMaskRules rules = TMaskRules::Picture);

// ---- person names -------------------------------------------------------------------

// Trimmed, lower case, then upper case at the start and after a space, "'" or
// "-"; a word beginning "Mac" (longer than 3) gets its 4th letter upper-cased,
// "Mc" (longer than 2) its 3rd: mcdonald -> McDonald.
std::string MixCase(std::string_view s);
struct TPersonName {
    std::string Surname;
    std::string Forenames;
    std::string Title;
};
TPersonName SplitPersonName(std::string_view name);
std::string Initials(std::string_view s);
// Title + " " + Initials(forenames) + " " + surname: "mrs jane anne smith" -> "Mrs JA Smith".
std::string InitialledName(std::string_view s);

// ---- SQL literals ----------------------------------------------------------------------

// DoubleQuoteChars(s) between single quotes; "NULL" for an empty text.
std::string SQLLiteral(std::string_view s);
// The same appended to out (row paths that build one statement text).
void AppendSQLLiteral(std::string& out, std::string_view s);
// DoubleQuoteChars(s) between double quotes; "NULL" for an empty text.
std::string DoubleQuotedLiteral(std::string_view s);

// ---- booleans ---------------------------------------------------------------------------

inline std::string BoolToYesNo(bool b) { return b ? "Yes" : "No"; }
inline std::string BoolToTrueFalse(bool b) { return b ? "True" : "False"; }
inline std::string BoolToYN(bool b) { return b ? "Y" : "N"; }
// True exactly when s begins with an upper-case "Y".
inline bool YesNoToBool(std::string_view s) { return !s.empty() && s.front() == 'Y'; }

// ---- host identifiers ---------------------------------------------------------------------

// Base-64 identifiers with the digits 0-9 ? @ A-Z a-z (values 0..63, any other
// character 0), most significant first. 0 for any other length.
int32_t Base64ToInteger(std::string_view s);  // 4 characters
int64_t Base64ToInt64(std::string_view s);    // 11 characters, modulo 2^64

// ---- spreadsheet columns -------------------------------------------------------------------

// 1 -> A, 26 -> Z, 27 -> AA, 702 -> ZZ, 703 -> AAA (0-based when zeroBased);
// empty for a column before the first.
std::string ColumnLetters(int column, bool zeroBased = false);

// ---- lines ----------------------------------------------------------------------

// The platform's rule for turning a text into lines: a line ends at CR LF, LF
// or a lone CR; a break at the very end adds no empty line.
std::vector<std::string> TextToLines(std::string_view text);
// Every line followed by CR LF (so the Windows line ends of stored files come
// back whatever ends the text had when it was split).
std::string LinesToText(const std::vector<std::string>& lines);

}  // namespace stratum
