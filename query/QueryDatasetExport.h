// TQueryDatasetExport: an output that writes one statement's rows to a
// delimited text file or an XML data set file, with the attributes that shape
// the delimited form. The writer is in outputs/DataExportWriter.h.
#pragma once

#include <string>

#include "query/QueryOutput.h"

namespace stratum {

class TQueryDatasetExport : public TQueryOutput {
public:
    enum class TExportType : int { CSV = 0, XML = 1 };

    explicit TQueryDatasetExport(TPremQuery& query) : TQueryOutput(query, TQueryOutputType::DataExport) {}

    TStatement* Statement = nullptr;  // not owned
    TExportType ExportType = TExportType::CSV;
    std::string Quotes = "\"";
    std::string DateFormat = "YYYYMMDD";
    std::string DateTimeFormat = "YYYYMMDD hh:nn";
    std::string Delimiter = ",";
    bool FieldNames = true;
    std::string FloatFormat = "#,###,##0.00";
    std::string IntegerFormat = "#,###,##0";
    std::string NullString;
    TStatement* PrependStatement = nullptr;  // not owned
    std::string StringPrepend;

    std::string CSVPath() const { return OutputPath(".csv"); }
    std::string XMLPath() const { return OutputPath(".xml"); }
    // The file this export writes.
    std::string FilePath() const { return ExportType == TExportType::CSV ? CSVPath() : XMLPath(); }

    bool ReadXml(const pugi::xml_node& output) override;
    bool WriteXml(pugi::xml_node output) const override;
};

}  // namespace stratum
