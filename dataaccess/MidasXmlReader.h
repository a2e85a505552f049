// Reads a MIDAS XML data packet file (the form TVkDataSetParser writes and
// VantorExtractXMLToMIDASXMLCollection splits extracts into) into an in-memory
// data set, typed by the packet's own field definitions:
//
//   <DATAPACKET Version="2.0"><METADATA><FIELDS>
//     <FIELD attrname="NAME" fieldtype="string" WIDTH="20"/> ...
//   </FIELDS><PARAMS/></METADATA>
//   <ROWDATA><ROW NAME="Smith" AGE="42"/> ...</ROWDATA></DATAPACKET>
//
// Field types: string (WIDTH), i1 i2 i4 i8 ui1 ui2 ui4 (SUBTYPE Autoinc), boolean,
// r8 (SUBTYPE Money), fixed / fixedFMT (numbers with a fixed scale), date, time,
// datetime / dateTime, bin.hex (SUBTYPE Text: a memo; Binary: a blob). Values
// are read as the writer writes them: dates yyyymmdd, times hhnnss (or
// hh:nn:ss), date-times yyyymmdd or yyyymmddThh:nn:ss with optional
// milliseconds, booleans TRUE / FALSE, binary data in hexadecimal. A row
// without an attribute for a field has null there; so has an empty attribute
// of any field that is not text.
//
// The file is read event by event (expat), so a large packet is never held
// twice. Failures raise EStratumError naming the file and what was wrong with
// it: a value that does not read as its field's type names the row (1-based)
// and the field.
#pragma once

#include <string>

#include "dataaccess/DataSet.h"

namespace stratum {

// Loads the packet into dataSet, which is closed and given the packet's field
// definitions first; afterwards it is active, scrollable, on its first row.
void LoadMidasXmlDataSet(const std::string& path, TDataSet& dataSet);

// The field type of a packet's fieldtype / SUBTYPE pair; false when the pair
// names no type this reader knows.
bool MidasFieldType(const std::string& fieldType, const std::string& subType, TFieldType& type);

// One value as the packet writes it, read as a field of that type. Raises
// EStratumError saying why the text does not read as the type.
TDbValue MidasValue(const std::string& text, TFieldType type);

}  // namespace stratum
