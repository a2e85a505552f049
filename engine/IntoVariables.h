// INTO VARIABLES: a DataSet statement that ends in
//   ... INTO VARIABLES $VFirst$, $VSecond$
// runs without that tail, and once its data set is open the named query
// parameters take the values of its columns, the first parameter the first
// column and so on. Later statements then use those parameters like any other.
#pragma once

#include <string>
#include <vector>

namespace stratum {

class TDataSet;
class TQueryParameter;
class TQueryParamList;

// When the normalised text (line breaks and double blanks each made one blank)
// holds "INTO VARIABLES " in any case: the items after " INTO VARIABLES",
// split at ",", each name the parameter between its "$V" and the next "$" (an
// item written without "$V" is taken as the name itself), and each is looked
// up in parameters; an unknown one raises "Parameter " + name + " not found".
// variables is emptied first and receives the parameters in the order written
// only when all were found. Returns the trimmed normalised text before
// " INTO VARIABLES" as the new working text.
// Without INTO VARIABLES: returns working as it is and leaves variables alone.
std::string TakeIntoVariables(const std::string& normalised, const std::string& working,
                              TQueryParamList& parameters, std::vector<TQueryParameter*>& variables);

// Fills the variables from the open data set: every variable's values are
// cleared; with no rows an Integer or Float variable becomes 0; then for each
// row, variable i takes field i -- a list-typed variable adds the field's text
// to its list, any other takes the field as its portable first value, so the
// last row wins. Dates reach a date-typed variable as dates whichever form the
// engine gave them (a date-time value, ISO text, yyyymmdd).
// The data set is walked and left on its first row, so the outputs read it
// whole afterwards: a forward-only data set that is still on its first row is
// made scrollable first. More variables than fields raises, whether or not
// there are rows: the statement can never fill them.
void FillVariables(TDataSet& dataSet, const std::vector<TQueryParameter*>& variables);

}  // namespace stratum
