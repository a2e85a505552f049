// Hand-written XML appenders for the parts the engine writes itself: the rows
// of a worksheet (millions of cells, so no DOM and no allocation per cell),
// charts and drawings. Everything is appended to a caller's buffer.
#pragma once

#include <string>
#include <string_view>

namespace stratum::xlsx {

// Appends text as XML character data (attribute == true: also escapes quotes
// and line breaks). Characters XML 1.0 forbids (most control characters,
// U+FFFE, U+FFFF) are dropped; bytes that are not UTF-8 become U+FFFD, since one
// bad byte would make the whole part unreadable.
void AppendEscaped(std::string& out, std::string_view text, bool attribute = false);
// The escaped text as a new string.
std::string Escaped(std::string_view text, bool attribute = false);
// Shortest text that reads back as the same double; non-finite values have no
// spreadsheet form, the caller writes an error value for them.
void AppendNumber(std::string& out, double value);
void AppendInt(std::string& out, long long value);
// True when the text begins or ends with white space, which a reader drops
// unless the element says xml:space="preserve".
bool NeedsSpacePreserve(std::string_view text);
// "FFRRGGBB" from the suite's colour integer (red + 256 green + 65536 blue).
std::string ArgbColour(int colour);
// "RRGGBB" for drawing colours.
std::string RgbColour(int colour);

}  // namespace stratum::xlsx
