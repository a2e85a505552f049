// MOVEDATA statements: the dialect's data movement, translated into a call of
// the data pump of the statement's query (dataaccess/VkQuery.h DataPump).
//
//   MOVEDATA[(<row limit>[,<order>])] <word> [<host>.]<source>[(<columns>)] <word> <target>[(<columns>)]
//
// optionally followed by "^" and a SELECT text when the source is the word
// SELECT. The two free words are not read ("FROM", "INTO" by custom).
#pragma once

#include <string>
#include <vector>

namespace stratum {

class THostDatabaseList;
class TStatementRun;

// What a MOVEDATA text asks for.
struct TMoveData {
    std::string host;    // the source's host database (storage name as written)
    std::string select;  // the SELECT the pump reads
    int rowLimit = 0;    // 0: every row
    std::vector<std::string> targetColumns;
    std::vector<std::string> sourceColumns;
    std::string targetTable;
};

// Parses the preprocessed text. statementHost is the storage name of the
// statement's host database (the host of a one-part source). Raises
// "Expecting five words in MOVEDATA statement got <n>", "Source table syntax
// error in MOVEDATA", or a conversion error for a row limit that is no number.
TMoveData ParseMoveData(const std::string& text, const std::string& statementHost);

// Parses the text and pumps the rows into the statement's database: the
// source host database is found by its storage name, the main (first) one
// when none has it. Raises "Error performing data move for <statement>\r\n" +
// the cause.
void RunDataPump(TStatementRun& run, const std::string& text, THostDatabaseList& hosts);

}  // namespace stratum
