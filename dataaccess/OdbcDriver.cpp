// How a failure of the ODBC driver manager or driver becomes the EDbError every
// part of the driver raises. The driver's other files: OdbcConnection.cpp
// (connecting, session set-up, transactions, cancelling), OdbcStatement.cpp
// (execute, describe, bind, fetch), OdbcValues.cpp (parameters and column values),
// OdbcText.cpp (UTF-8 <-> UTF-16); OdbcInternal.h holds what they share.
#include "dataaccess/OdbcDriver.h"

#include <algorithm>
#include <string>

#include "dataaccess/OdbcInternal.h"

namespace stratum::odbcdriver {

EDbError Diagnose(SQLSMALLINT type, SQLHANDLE handle, const char* context) {
    std::string message, firstState;
    long firstNative = 0;
    SQLWCHAR state[6];
    SQLWCHAR text[2048];
    for (SQLSMALLINT rec = 1; rec < 20; ++rec) {
        SQLINTEGER native = 0;
        SQLSMALLINT len = 0;
        const SQLRETURN rc =
            SQLGetDiagRecW(type, handle, rec, state, &native, text,
                           static_cast<SQLSMALLINT>(sizeof text / sizeof text[0]), &len);
        if (!Ok(rc)) break;
        const std::string s = ToUtf8(state, 5);
        if (rec == 1) {
            firstState = s;
            firstNative = native;
        }
        if (!message.empty()) message += "\r\n";
        const size_t n = len < 0 ? 0 : std::min<size_t>(len, sizeof text / sizeof text[0] - 1);
        message += ToUtf8(text, n);
    }
    if (message.empty()) message = std::string("ODBC call failed: ") + context;
    const bool missing = firstState == "42P01" || firstState == "42S02" ||
                         message.find("no such table") != std::string::npos;
    return EDbError(message, firstState, firstNative, missing);
}

}  // namespace stratum::odbcdriver
