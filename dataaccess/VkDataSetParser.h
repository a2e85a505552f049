// TVkDataSetParser: the writer of the program's XML data set files and the
// converter of extract files into MIDAS XML data packets.
//
// - VantorDatasetToXML: one data packet file (a data export in XML form).
// - ExportVantorQueryToXMLStart / AppendDataSet / End: the query result file
//   (".aqd"): a header naming the query and the organisation, then one data
//   packet per DataSet statement. The file stays open from Start to End.
// - GetHeaderXML: the header text alone (an unclosed fragment).
// - VantorExtractXMLToMIDASXMLCollection: every data packet of an extract file
//   becomes a MIDAS data packet file "<folder>/<DatasetID>.xml".
//
// Text is UTF-8. Every file is written to a temporary file in its own folder and
// renamed into place only once it is complete: a reader never sees half a file,
// and a failed write leaves the last good file where it was.
//
// Rows go from the cursor straight into a 64 KiB buffer that is flushed with
// write(2); nothing holds the result, and the row path appends into the buffer
// instead of building a text per value. The query is re-opened forward-only for
// that reason.
//
// Field types outside the platform's type table get a type a MIDAS client data
// set accepts:
//   fixed-length character  "string" with WIDTH
//   GUID                    "string" WIDTH 38 (registry form with braces)
//   byte array, blob        "bin.hex" (a blob with SUBTYPE "Binary"); the data
//                           is the bytes in upper-case hexadecimal
//   FMT BCD                 "r8"
//   unknown                 "string" WIDTH 255
// A string field of no known width is written 255 wide.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "dataaccess/DataSet.h"
#include "functions/DateTime.h"

namespace stratum {

class TVkQuery;

// ---- XML text ----------------------------------------------------------------
//
// Escapes text for an attribute value or element content, character by
// character: & < > " ' become entity references; tab, LF and CR become &#009;
// &#010; &#013;; a character above 126 becomes a reference to its code point
// (é -> &#233;, € -> &#8364;). A byte that does not start or continue a valid
// UTF-8 sequence is read as a Windows-1252 character (files of the older tools
// are in that code page), so byte 233 also gives &#233;. Control characters XML
// cannot carry even as a reference (the rest below 32, U+FFFE, U+FFFF) are left
// out; dropped, when given, counts them.
std::string EscapeXML(std::string_view text, std::size_t* dropped = nullptr);
void AppendEscapedXML(std::string& out, std::string_view text, std::size_t* dropped = nullptr);

// The type attributes of a field definition, as they follow its fieldname:
// fieldtype, then SUBTYPE, required, WIDTH when they apply
// (`fieldtype="string" required="true" WIDTH="20"`). Fields here have no
// read-only flag, so readonly is never written.
std::string FieldTypeText(const TFieldDef& def);
inline std::string FieldTypeText(const TField& field) { return FieldTypeText(field.Def()); }

// The Data text of the field's current value: empty for null; TRUE/FALSE for a
// boolean; yyyymmdd for a date; hhnnss for a time; yyyymmdd for a date-time at
// midnight, else yyyymmddThh:nn:sszzz; the bytes in hexadecimal for a binary
// field; otherwise the value's text, trimmed, escaped with EscapeXML.
std::string FieldDataText(const TField& field, std::size_t* dropped = nullptr);
// Appends the same text to out; nothing is allocated besides the growth of out.
void AppendFieldDataText(std::string& out, const TField& field, std::size_t* dropped = nullptr);

// ---- the parser ----------------------------------------------------------------

class TVkDataSetParser {
public:
    using TClock = std::function<TDateTime()>;
    using TNotice = std::function<void(const std::string&)>;

    // The reporting namespace of the data set and query result files.
    static constexpr const char* kReportingNamespace = "http://www.vantor.example/reporting";
    static constexpr const char* kDataSetSchema = "vkDataset1_3.xsd";
    static constexpr const char* kQueryResultSchema = "vkQueryResult1_1.xsd";

    // groupRead: the files written may also be read by the owner's group
    // (PrivateFileMode); they hold patient data.
    explicit TVkDataSetParser(bool groupRead = false);
    ~TVkDataSetParser();
    TVkDataSetParser(const TVkDataSetParser&) = delete;
    TVkDataSetParser& operator=(const TVkDataSetParser&) = delete;

    // The clock of the RunDate (default Now()).
    void SetClock(TClock clock) { clock_ = std::move(clock); }
    // Told once per file written when characters were left out of it (default:
    // a warning in the program's log).
    void SetOnDropped(TNotice notice) { onDropped_ = std::move(notice); }
    // Characters left out of the last file finished (or header built).
    std::size_t DroppedCharacters() const { return lastDropped_; }

    // Closes the query and opens it again forward-only, writes its rows (all
    // when rowLimit is negative, else at most rowLimit) as a data packet file,
    // and closes the query. Raises "TVkDatasetParser.VantorDatasetToXML, Error
    // creating file <path>\r\n<cause>".
    bool VantorDatasetToXML(TVkQuery& query, const std::string& path, int rowLimit);

    // Raises "TVkDatasetParser.ExportVantorQueryToXMLStart, Error creating file
    // <path>\r\n<cause>".
    void ExportVantorQueryToXMLStart(const std::string& path, const std::string& queryGUID, int utilityNumber,
                                     int customerID, const std::string& utilityText,
                                     const std::string& organisationName, const std::string& organisationGUID,
                                     const std::string& programVersion, const std::string& queryVersion,
                                     const std::string& queryName);
    // One statement's rows, all of them. Raises "TVkDatasetParser.
    // ExportVantorQueryToXMLAppendDataSet, Error appending dataset <name>\r\n
    // <cause>"; the file is then abandoned at End.
    bool ExportVantorQueryToXMLAppendDataSet(TVkQuery& query, const std::string& statementName,
                                             const std::string& statementGUID);
    // Finishes the file and puts it in place; after a failed Start or Append it
    // only removes the unfinished file. Callers run it also after a failure.
    void ExportVantorQueryToXMLEnd();

    // Raises "TVkDatasetParser.GetHeaderXML <cause>".
    std::string GetHeaderXML(const std::string& queryGUID, const std::string& queryName, int utilityNumber,
                             int customerID, const std::string& utilityText, const std::string& organisationName,
                             const std::string& organisationGUID, const std::string& programVersion,
                             const std::string& queryVersion);

    // Raises "TVkDatasetParser.VantorExtractXMLToMIDASXMLCollection, Error for
    // InFilename<path>\r\n<cause>".
    bool VantorExtractXMLToMIDASXMLCollection(const std::string& path);

    class TOutput;      // the write buffer and its file
    class TTempFile;    // a file written under a temporary name, renamed when complete
    class TConversion;  // one extract conversion's state

private:
    void WriteHeader(TOutput& out, const std::string& queryGUID, const std::string& queryName, int utilityNumber,
                     int customerID, const std::string& utilityText, const std::string& organisationName,
                     const std::string& organisationGUID, const std::string& programVersion,
                     const std::string& queryVersion);
    void WriteBody(TOutput& out, TDataSet& dataSet, long long rowLimit);
    void FinishFile(const TOutput& out, const std::string& path);  // reports dropped characters

    bool groupRead_;
    TClock clock_;
    TNotice onDropped_;
    std::size_t lastDropped_ = 0;
    // The query result file between Start and End, with its own buffer: a
    // header, a data packet or a conversion in between leaves it alone.
    std::unique_ptr<TOutput> out_;
    std::unique_ptr<TTempFile> result_;
    std::string resultPath_;
    bool resultFailed_ = false;
};

}  // namespace stratum
