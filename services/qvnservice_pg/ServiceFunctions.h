// The "$"-functions of a statement that the reference data service computes for
// GetDatasetEx and ExecSQLEx: the runner hands over their full texts
// ("$FORMATDATE(BORN, BORNTEXT, dd/mm/yyyy)") and the service fills each output
// field for every row of the result, in the column the runner put in the SELECT
// list as a placeholder (or in a column added after the others).
//
// Computed here: every function whose value follows from the row alone -
// FORMATDATE, SUBTRACTTIME, STRDATETOMONTHSAGE, INTDATETOMONTHSAGE, CALCDATE,
// DATETOMONTHSAGE, INTDATETODATE, ADDSTRINGS, GETSUBFIELD, GETSUBSTRING,
// GETEXPONENT, STRINGREPLACE, RANDOMINT, BASE64IDTOINT and BASE64IDTODMD.
// Refused with "Function not computed by this data service: " + text: the
// identifier functions (ENCRYPTVAMPID, ENCRYPTID, RJENCRYPTIDTOSTR, RJDECRYPTSTR),
// whose cipher is keyed by secrets that belong to the runner's installation and
// are never handed to a library, and USERFUNCTIONFROMID, which reads the suite
// database's user list rather than the data service's.
//
// Values travel as texts in the interface's forms (dataaccess/qvnservice.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dataaccess/qvnservice.h"

namespace qvnspg {

struct TColumn {
    std::string name;
    int32_t type = QVNS_TYPE_TEXT;
    int32_t size = 0;
};
struct TCell {
    bool null = true;
    std::string text;
};
using TRow = std::vector<TCell>;
struct TTable {
    std::vector<TColumn> columns;
    std::vector<TRow> rows;
};

std::string Upper(std::string s);
std::string TrimText(const std::string& s);
// The column of that name (ignoring case), -1 when none.
int FindColumn(const std::vector<TColumn>& cols, const std::string& name);

class TServiceFunction;

// The functions of the texts, parsed and checked; a text the service does not
// compute, or whose arguments are wrong, fails with the runner's own wording.
// databaseType: the statement's database type, which says how a date text in an
// argument is written.
class TServiceFunctions {
public:
    TServiceFunctions(const qvns_text_list* texts, int32_t databaseType);
    ~TServiceFunctions();
    TServiceFunctions(const TServiceFunctions&) = delete;
    TServiceFunctions& operator=(const TServiceFunctions&) = delete;

    bool Empty() const { return functions_.empty(); }
    // Fills the output fields of every row, functions in list order within a row.
    void Compute(TTable& table) const;

private:
    std::vector<std::unique_ptr<TServiceFunction>> functions_;
};

}  // namespace qvnspg
