// Writing a query's outputs after its run, in the order of the output list.
#pragma once

#include "outputs/OutputContext.h"

namespace stratum {

class TQueryOutputList;

// Every output: grids by their export format (COM and SpeedCOM into the
// query's workbook, CSV and MIQUEST files), hit lists and data exports. A grid writer's error ends the loop and
// is raised; hit lists and data exports report their own errors and the loop
// goes on.
void WriteAllOutputs(TQueryOutputList& outputs, const TOutputContext& context);
// The same without hit lists and without anything for the workbook.
void WriteFileOutputs(TQueryOutputList& outputs, const TOutputContext& context);

}  // namespace stratum
