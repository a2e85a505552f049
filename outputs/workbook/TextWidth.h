// Estimates of how wide a text is drawn, for fitting column widths without a
// font renderer on the machine.
//
// Method: each character has a pixel width at 11 pt in a proportional sans font
// of the Calibri kind (digits 7 px, a table for ASCII, 7 px for other
// letters and 14 px for wide East Asian characters), summed per line, the
// widest line taken, scaled by the font size / 11 and by 1.07 for bold. The
// column width in characters follows the format's own definition:
// truncate((pixels + 5) / maxDigitWidth * 256) / 256, the 5 pixels being the
// cell's margins and grid line.
#pragma once

#include <string_view>

namespace stratum::xlsx {

double TextPixelWidth(std::string_view utf8, double fontSize, bool bold);
double ColumnWidthForPixels(double pixels, int maxDigitWidth);

}  // namespace stratum::xlsx
