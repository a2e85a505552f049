// Writing a hit list: one integer column of a statement's rows handed to a
// search of the host clinical system, under the search's lock.
#pragma once

#include "outputs/OutputContext.h"

namespace stratum {

class TQueryOutputHitlist;

// Reads the column's values first: a statement without rows to read, a field
// it lacks or a value that is no integer is reported (message 23) and leaves
// the search and its hit list as they were. Then locks the search (refused:
// "Hitlist <name> <reason>", message 23, nothing handed over), clears it ("Unable to clear hitlist", message 22, goes on),
// populates it with the column's values (Null for no rows) and unlocks it in
// every case. Never raises: errors are reported with message number 23.
// True when the search received the values.
bool WriteHitlist(TQueryOutputHitlist& output, const TOutputContext& context);

}  // namespace stratum
