// Writing a data export: one statement's rows to a delimited text file, or to
// an XML data set file.
#pragma once

#include "outputs/OutputContext.h"

namespace stratum {

class TQueryDatasetExport;

// ExportType CSV: the statement's SQL runs again forward-only and its rows are
// written to CSVPath (prepend statement rows, header line, data lines, each
// line ended by CR LF) through a temporary file, so a failed write leaves the
// last good file. Never raises: a failure is reported with message number 23.
// Every value is enclosed in Quotes, nulls (NullString) included. Texts (and
// the types without a picture of their own: small and large integers,
// booleans, times, memos ...) have every Quotes inside doubled and are
// trimmed; Integer and AutoInc take IntegerFormat, Float and Currency
// FloatFormat, Date DateFormat and DateTime / TimeStamp DateTimeFormat (date
// pictures read without regard to case). Prepended and data lines that are
// blank after trimming are left out; the header line never is. An export whose
// prepend statement is its own statement reads it twice.
// ExportType XML: every row to XMLPath as one data packet
// (dataaccess/VkDataSetParser.h), also through a temporary file; its failure
// is raised and ends the writing of the outputs. An export without a
// statement writes nothing in either form and raises nothing.
// True when the file was written.
bool WriteDataExport(TQueryDatasetExport& output, const TOutputContext& context);

}  // namespace stratum
