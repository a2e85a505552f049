#include "outputs/DataExportWriter.h"

#include <charconv>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "dataaccess/DataSet.h"
#include "dataaccess/VkDataSetParser.h"
#include "dataaccess/VkQuery.h"
#include "functions/DateTime.h"
#include "functions/NumberFormat.h"
#include "functions/StratumError.h"
#include "outputs/OutputFile.h"
#include "query/PremQuery.h"
#include "query/QueryDatasetExport.h"
#include "query/Statement.h"

namespace stratum {

namespace {

// How a column's values become text. Decided once per column before the rows:
// an export may run to millions of rows, and the type never changes between them.
enum class TValueKind { Text, Integer, Float, Date, DateTime, Other };

TValueKind KindOf(TFieldType type) {
    switch (type) {
        case TFieldType::String:
        case TFieldType::FixedChar:
        case TFieldType::WideString:
        case TFieldType::Guid: return TValueKind::Text;
        case TFieldType::Integer:
        case TFieldType::AutoInc: return TValueKind::Integer;
        case TFieldType::Float:
        case TFieldType::Currency: return TValueKind::Float;
        case TFieldType::Date: return TValueKind::Date;
        case TFieldType::DateTime:
        case TFieldType::TimeStamp: return TValueKind::DateTime;
        default: return TValueKind::Other;
    }
}

struct TColumn {
    const TField* field;
    TValueKind kind;
    bool integerType;  // the field's own text of an integer value is its decimal digits
};

std::vector<TColumn> ColumnsOf(TDataSet& dataSet) {
    std::vector<TColumn> columns;
    columns.reserve(static_cast<size_t>(dataSet.FieldCount()));
    for (int i = 0; i < dataSet.FieldCount(); ++i) {
        const TField& f = dataSet.Fields(i);
        columns.push_back({&f, KindOf(f.DataType()), IsIntegerType(f.DataType())});
    }
    return columns;
}

// Trim's blanks: every code from 0 to 32.
bool IsBlankChar(char c) { return static_cast<unsigned char>(c) <= 32; }

bool IsBlank(std::string_view text) {
    for (char c : text)
        if (!IsBlankChar(c)) return false;
    return true;
}

// Trims what was appended to out from start on, in place.
void TrimFrom(std::string& out, size_t start) {
    while (out.size() > start && IsBlankChar(out.back())) out.pop_back();
    size_t first = start;
    while (first < out.size() && IsBlankChar(out[first])) ++first;
    if (first > start) out.erase(start, first - start);
}

// The data set's text with every quote doubled (so a reader can tell a quote
// inside a value from the one that ends it), then trimmed.
void AppendQuotedText(std::string& out, std::string_view text, std::string_view quotes) {
    const size_t start = out.size();
    if (quotes.empty()) {
        out.append(text);
    } else {
        size_t from = 0;
        for (size_t at = text.find(quotes); at != std::string_view::npos; at = text.find(quotes, from)) {
            out.append(text.substr(from, at - from));
            out.append(quotes);
            out.append(quotes);
            from = at + quotes.size();
        }
        out.append(text.substr(from));
    }
    TrimFrom(out, start);
}

// Closes a statement's query however the export ends: a query left open
// would hold its result set (and on some engines its locks) until the next run.
class TCloseOnExit {
public:
    explicit TCloseOnExit(TVkQuery* query) : query_(query) {}
    ~TCloseOnExit() {
        if (!query_) return;
        try {
            query_->Close();
        } catch (...) {
            // Closing is tidying up; the export's own outcome is already decided.
        }
    }
    TCloseOnExit(const TCloseOnExit&) = delete;
    TCloseOnExit& operator=(const TCloseOnExit&) = delete;

private:
    TVkQuery* query_;
};

// The statement's SQL runs again, forward-only: an export reads each row once,
// and keeping a million rows in memory to write them out would be waste.
void ReopenForwardOnly(TVkQuery& query) {
    query.Close();
    if (!query.IsUniDirectional()) query.SetUniDirectional(true);
    query.Open();
}

class TDelimitedExport {
public:
    TDelimitedExport(const TQueryDatasetExport& output, const TOutputContext& context)
        : output_(output), context_(context) {}

    void Write() {
        TVkQuery* query = QueryOf(*output_.Statement);
        TCloseOnExit closeMain(query);
        ReopenForwardOnly(*query);
        TPremQuery& owner = output_.Query();
        TOutputFile::Write(output_.CSVPath(), owner.Environment().GroupRead, [&](TOutputFile& file) {
            if (output_.PrependStatement) WritePrependLines(file, query);
            WriteHeader(file, query->Fields());
            WriteRows(file, *query);
        });
    }

private:
    TVkQuery* QueryOf(const TStatement& statement) const {
        TVkQuery* query = context_.sources.statementQuery ? context_.sources.statementQuery(statement) : nullptr;
        if (!query)
            throw EStratumError("Dataset export: the statement " + statement.StatementName() +
                                " has no data set in this run");
        return query;
    }

    void WritePrependLines(TOutputFile& file, TVkQuery* mainQuery) {
        TVkQuery* prepend = QueryOf(*output_.PrependStatement);
        {
            TCloseOnExit closePrepend(prepend);
            ReopenForwardOnly(*prepend);
            const std::vector<TColumn> columns = ColumnsOf(prepend->Fields());
            while (!prepend->Eof()) {
                const size_t start = file.Text().size();
                AppendValues(file.Text(), columns);
                EndLine(file, start, true);
                prepend->Next();
            }
        }
        // The same statement as the data: its rows were just read and the query
        // closed, so it runs once more for the data lines.
        if (prepend == mainQuery) ReopenForwardOnly(*mainQuery);
    }

    void WriteHeader(TOutputFile& file, TDataSet& dataSet) {
        if (!output_.FieldNames) return;
        std::string& out = file.Text();
        const size_t start = out.size();
        for (int i = 0; i < dataSet.FieldCount(); ++i) {
            if (i > 0) out += output_.Delimiter;
            out += output_.Quotes;
            out += dataSet.Fields(i).FieldName();
            out += output_.Quotes;
        }
        // The header line is there even when it says nothing: readers count on
        // the first line after the prepended ones being the names.
        EndLine(file, start, false);
    }

    void WriteRows(TOutputFile& file, TVkQuery& query) {
        const std::vector<TColumn> columns = ColumnsOf(query.Fields());
        const bool prefix = !output_.StringPrepend.empty();
        while (!query.Eof()) {
            std::string& out = file.Text();
            const size_t start = out.size();
            if (prefix) {
                out += output_.StringPrepend;
                out += output_.Delimiter;
            }
            AppendValues(out, columns);
            EndLine(file, start, true);
            query.Next();
        }
    }

    // A line is kept unless it is blank after trimming (when asked); every kept
    // line ends with CR LF, as the suite's Windows readers expect.
    static void EndLine(TOutputFile& file, size_t start, bool dropBlank) {
        std::string& out = file.Text();
        if (dropBlank && IsBlank(std::string_view(out).substr(start))) {
            out.resize(start);
            return;
        }
        out += "\r\n";
        file.MaybeFlush();
    }

    void AppendValues(std::string& out, const std::vector<TColumn>& columns) {
        for (size_t i = 0; i < columns.size(); ++i) {
            if (i > 0) out += output_.Delimiter;
            AppendValue(out, columns[i]);
        }
    }

    // One value enclosed in Quotes, nulls included, so that an empty text and
    // a null read back alike.
    void AppendValue(std::string& out, const TColumn& column) {
        const TField& field = *column.field;
        out += output_.Quotes;
        if (field.IsNull()) {
            out += output_.NullString;
        } else {
            switch (column.kind) {
                case TValueKind::Integer:
                    AppendFormatInteger(out, output_.IntegerFormat, field.AsLargeInt());
                    break;
                case TValueKind::Float: AppendFormatFloat(out, output_.FloatFormat, field.AsFloat()); break;
                case TValueKind::Date: AppendFormatDateTime(out, output_.DateFormat, field.AsDateTime()); break;
                case TValueKind::DateTime: AppendFormatDateTime(out, output_.DateTimeFormat, field.AsDateTime()); break;
                case TValueKind::Text:
                case TValueKind::Other: AppendFieldText(out, column); break;
            }
        }
        out += output_.Quotes;
    }

    // The field's own text, without a copy where the value already is text or
    // a plain integer (the common cases on a long export).
    void AppendFieldText(std::string& out, const TColumn& column) {
        const TField& field = *column.field;
        const TDbValue& value = field.Value();
        if (value.Kind() == TDbValueKind::Text) {
            AppendQuotedText(out, value.Bytes(), output_.Quotes);
        } else if (column.integerType && value.Kind() == TDbValueKind::Integer) {
            char digits[24];
            const auto end = std::to_chars(digits, digits + sizeof digits, value.AsInt64()).ptr;
            AppendQuotedText(out, std::string_view(digits, static_cast<size_t>(end - digits)), output_.Quotes);
        } else {
            scratch_ = field.AsString();
            AppendQuotedText(out, scratch_, output_.Quotes);
        }
    }

    const TQueryDatasetExport& output_;
    const TOutputContext& context_;
    std::string scratch_;
};

}  // namespace

bool WriteDataExport(TQueryDatasetExport& output, const TOutputContext& context) {
    // Without a statement the export has nothing to write, in either form.
    if (!output.Statement) return false;
    if (output.ExportType == TQueryDatasetExport::TExportType::XML) {
        // The XML data set file: every row of the statement, with a parser made
        // for this write. Its error ends the writing of the outputs.
        TVkQuery* query = context.sources.statementQuery ? context.sources.statementQuery(*output.Statement) : nullptr;
        if (!query)
            throw EStratumError("Dataset export: the statement " + output.Statement->StatementName() +
                                " has no data set in this run");
        TVkDataSetParser parser(output.Query().Environment().GroupRead);
        parser.VantorDatasetToXML(*query, output.XMLPath(), -1);
        return true;
    }
    // The other outputs of the run go on whatever happens here; the user hears
    // of the failure, and the file of the last good run stays where it was.
    try {
        TDelimitedExport(output, context).Write();
        return true;
    } catch (const std::exception& e) {
        ReportOutputError(context, output.Query(), e.what(), 23);
    } catch (...) {
        ReportOutputError(context, output.Query(), "Dataset export '" + output.OutputName + "' failed", 23);
    }
    return false;
}

}  // namespace stratum
