// The query parameters in a statement's working text: the expansion directives
// ($EXPAND_OR{...}, $EXPAND_BINARY{...}) that write one condition per numbered
// parameter, and the substitution of each parameter's placeholder ("$V" + name
// + "$") by its value. Where a placeholder stands decides its form: inside an
// outside data request the parameter's XML or plain value, followed by "[5]"
// the SQL value cut to five characters, followed by "(BINARY_JOIN column)" a
// binary comparison, and otherwise the SQL value, with the comparator when the
// placeholder stands in a condition (ComparatorWanted).
//
// Every value goes in through the parameter's own rendering, which writes
// values as literals; the text around a placeholder is the query author's.
#pragma once

#include <string>

namespace stratum {

class TQueryParamList;

// The expansion directives, each written out for the parameters base + " 01",
// base + " 02" ... that exist. Raises "No closing } for EXPAND_OR clause" (or
// EXPAND_BINARY) for a directive without its "}".
std::string ExpandDirectives(const std::string& text, const TQueryParamList& parameters);

// Every parameter's placeholders, in list order, found without regard to case;
// a value inserted is never searched again. Every "$" of an inserted value is
// held as kInsertedDollar, so that no later step (another parameter, a system
// parameter, a $-function, $RJDECRYPTSTR) takes a value's "$VB$", "$TODAY" or
// "$RJDECRYPTSTR(...)" for its own; RestoreInsertedText gives the "$" back
// once the text is prepared.
std::string SubstituteParameters(const std::string& text, const TQueryParamList& parameters);
inline constexpr char kInsertedDollar = '\x1e';
std::string RestoreInsertedText(const std::string& text);

// Whether the value of a placeholder is written with its comparator: upTo is
// the text up to and including the placeholder's first character. The
// keywords count as whole words: "SET " is not found in "OFFSET " or "ASSET ".
bool ComparatorWanted(const std::string& upTo);

}  // namespace stratum
