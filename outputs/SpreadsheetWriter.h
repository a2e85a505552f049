// Writing a grid output into its worksheet of the query's workbook: COM (object
// by object, each block formatted) and SpeedCOM (every value at once, no
// formatting).
//
// Values keep their kind: a number field gives a number cell, a date a date
// cell, every other value a text cell -- also a text that begins with "=".
// Only a Text or Function object whose text holds "$EXCELFUNC" puts a formula,
// and only in COM. Blocks that run down the sheet are read from their data
// sets while the worksheet is saved, so a block of a million rows is never
// held in memory.
#pragma once

#include "outputs/OutputContext.h"

namespace stratum {

class TQueryOutputGrid;
class TQueryWorkbook;

// Raises "Error saving file to Excel\r\n" + cause; the workbook file then stays
// as the last save left it.
void WriteSpreadsheet(TQueryOutputGrid& grid, TQueryWorkbook& workbook, const TOutputContext& context);

}  // namespace stratum
