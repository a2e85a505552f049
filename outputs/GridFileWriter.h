// Writing a grid output to a CSV file or a MIQUEST CSV file.
//
// The grid's cells are laid out as the objects place them (a later object
// overwrites an earlier one's cells), one line per row that has a cell, the
// assigned cells of the row in column order. Rows are streamed: the cells of
// data set blocks that run down the sheet are read from their data sets row
// by row as the lines are written, and only the cells of the other objects are
// held, so a large data set costs no memory.
#pragma once

#include "outputs/OutputContext.h"

namespace stratum {

class TQueryOutputGrid;

// CSV: cell texts from CSVText, the context's delimiter between the cells of
// a line; a qualifier inside a value is doubled, so that the file reads back
// with any standard CSV reader into the cells it was written from. Raises
// "Error saving file as CSV\r\n" + cause; the file of the last run then stays.
void WriteCSV(TQueryOutputGrid& grid, const TOutputContext& context);
// MIQUEST: cell texts from MiquestText, "," between cells, an empty text
// leaves no cell. Raises "Error saving file as MIQUEST CSV\r\n" + cause.
void WriteMiquestCSV(TQueryOutputGrid& grid, const TOutputContext& context);

}  // namespace stratum
