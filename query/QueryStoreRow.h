// TQueryStoreRow: a query's row of VKSQLFILES in the suite database (key, name,
// GUID, published flag, category, run date and time, version, edit date,
// template flag): reading it into the query and writing the query into it.
// The query document itself is TPremQuery's; the row is what the query list
// and the runner's members read without the document.
//
// Owns nothing: it works on the query that owns it.
#pragma once

#include <string>

namespace stratum {

class TDataSet;
class TPremQuery;

class TQueryStoreRow {
public:
    explicit TQueryStoreRow(TPremQuery& query);
    TQueryStoreRow(const TQueryStoreRow&) = delete;
    TQueryStoreRow& operator=(const TQueryStoreRow&) = delete;

    // Selects the row by SQLID when it is above 0, else by name, and reads it.
    // Stored is set after any select that ran, whether or not a row came back.
    // A failure is reported with number 8 and gives false.
    bool Read();
    // Reads the current row of a VKSQLFILES select. RUNTIME sets the time of
    // RunDate only when it is four digits of a real time of day.
    void ReadFields(TDataSet& row);
    // Updates the row when SQLID is not 0, otherwise inserts one and reads its
    // new key back by the database's own means. Sets Stored on success; a
    // failure is reported with number 3 and gives false.
    bool Write();
    // Version with two decimals. A query whose Version is 0 first takes the
    // Version of its stored document's header, when that can be read.
    std::string VersionText();
    // False when another query (a different GUID) has that name, compared
    // without regard to case. A failure to read is reported with number 12
    // and counts as "not free", so nothing overwrites another query's file.
    bool NameIsFree(const std::string& name);

private:
    TPremQuery& q_;
};

}  // namespace stratum
