#include "outputs/GridFileWriter.h"

#include <algorithm>
#include <map>
#include <set>

#include "dataaccess/DataSet.h"
#include "dataaccess/VkQuery.h"
#include "functions/FileFuncs.h"
#include "functions/StratumError.h"
#include "functions/StringFuncs.h"
#include "outputs/DataSetBlock.h"
#include "outputs/OutputFile.h"
#include "query/PremQuery.h"
#include "query/QueryOutputGrid.h"
#include "query/QueryStore.h"

namespace stratum {

namespace {

// The texts of the cells of one format.
struct TFormat {
    bool miquest = false;
    std::string delimiter;
    std::string qualifier;
};

// A cell with the position in the object list of the object that set it: of
// two objects that set one cell, the later one's text stands.
struct TCell {
    int col = 0;
    int order = 0;
    std::string text;
};

// A text cell (a label or a computed value) as it goes into the file. A text
// holding the delimiter, the qualifier or a line break is enclosed, the
// qualifier doubled inside, so that the file reads back into the same cells;
// any other text goes as it stands.
void AppendTextCell(std::string& out, const std::string& text, const TFormat& f) {
    const char quote = f.miquest ? '"' : (f.qualifier.empty() ? '"' : f.qualifier[0]);
    const bool needs = text.find_first_of("\r\n") != std::string::npos || text.find(quote) != std::string::npos ||
                       (!f.delimiter.empty() && text.find(f.delimiter) != std::string::npos);
    if (!needs) {
        out += text;
        return;
    }
    out += quote;
    for (char c : text) {
        if (c == quote) out += quote;
        out += c;
    }
    out += quote;
}

// A block's field text in the file's format.
void AppendBlockText(std::string& out, const TDataSetBlock& b, int field, const TFormat& f) {
    const TOutputFunc& func = b.Object().Fields.Items(field).Function;
    if (f.miquest) func.AppendMiquestText(out, b.Field(field));
    else func.AppendCSVText(out, b.Field(field), f.qualifier);
}

class TGridFile {
public:
    TGridFile(TQueryOutputGrid& grid, TFormat format) : grid_(grid), f_(std::move(format)) {}

    void Write() {
        PlaceFixedCells();
        StartBlocks();
        const TQueryEnvironment& env = grid_.Query().Environment();
        const std::string path = grid_.CSVPath();
        TOutputFile::Write(path, env.GroupRead, [this](TOutputFile& file) { WriteLines(file); });
        Resize();
        if (env.StoreFilesInDB) {
            if (!env.Suite) throw EStratumError("The suite database is not available");
            const std::string name = grid_.Query().SQLName() + "_" + grid_.OutputName + ".csv";
            if (!env.Suite->StoreOutputFile(name, path)) throw EStratumError("Unable to store " + name);
        }
    }

private:
    void SetFixed(int row, int col, int order, std::string text) {
        RequireInsideGrid(row, col);
        fixed_[row].push_back({col, order, std::move(text)});
    }

    // Every cell that is not part of a block running down: texts, computed
    // values, and blocks of the other directions, which are few cells wide.
    void PlaceFixedCells() {
        TOutputObjectList& objects = grid_.Objects();
        for (int i = 0; i < objects.Count(); ++i) {
            TOutputObject& o = objects.Items(i);
            switch (o.Kind()) {
                case TOutputObjectKind::DataSet: {
                    TVkQuery* q = o.StatementQuery();
                    if (!q) break;
                    if (o.Direction == TOutputDirection::Down) {
                        blocks_.emplace_back(o, i, *q);
                        break;
                    }
                    // Other directions are laid out like Right: records across, fields down.
                    TDataSet& ds = q->GetGridDataset();
                    std::vector<TField*> fields;
                    for (int j = 0; j < o.Fields.Count(); ++j)
                        fields.push_back(&FindFieldOrFallback(ds, o.Fields.Items(j).FieldName, q->Interface()));
                    int k = 0;
                    for (ds.First(); !ds.Eof(); ds.Next(), ++k) {
                        for (int j = 0; j < static_cast<int>(fields.size()); ++j) {
                            std::string text;
                            const TOutputFunc& func = o.Fields.Items(j).Function;
                            if (f_.miquest) func.AppendMiquestText(text, fields[static_cast<size_t>(j)]);
                            else func.AppendCSVText(text, fields[static_cast<size_t>(j)], f_.qualifier);
                            SetFixed(o.Row + j, o.Col + k, i, std::move(text));
                        }
                    }
                    extentRows_ = std::max(extentRows_, o.Row + o.Fields.Count());
                    extentCols_ = std::max(extentCols_, o.Col + k);
                    break;
                }
                case TOutputObjectKind::Text:
                case TOutputObjectKind::Function: {
                    std::string text = o.GetText();
                    std::string cell;
                    AppendTextCell(cell, text, f_);
                    SetFixed(o.Row, o.Col, i, std::move(cell));
                    extentRows_ = std::max(extentRows_, o.Row);
                    extentCols_ = std::max(extentCols_, o.Col);
                    break;
                }
                default:
                    break;
            }
        }
    }

    void StartBlocks() {
        // Two blocks on one statement cannot share one forward-only cursor.
        std::map<const TStatement*, int> users;
        for (const TDataSetBlock& b : blocks_) ++users[grid_.Objects().Items(b.Order()).Statement];
        for (TDataSetBlock& b : blocks_) b.Start(users[grid_.Objects().Items(b.Order()).Statement] > 1);
    }

    void WriteLines(TOutputFile& file) {
        auto fixedAt = fixed_.begin();
        int row = 1;
        for (;;) {
            // The next row with something in it: a fixed cell or a block's record.
            int next = -1;
            if (fixedAt != fixed_.end()) next = std::max(fixedAt->first, row);
            for (const TDataSetBlock& b : blocks_) {
                if (b.Exhausted()) continue;
                const int at = std::max(b.FirstRow(), row);
                if (next < 0 || at < next) next = at;
            }
            if (next < 0) break;
            row = next;
            WriteRow(file, row, fixedAt != fixed_.end() && fixedAt->first == row ? &fixedAt->second : nullptr);
            if (fixedAt != fixed_.end() && fixedAt->first == row) ++fixedAt;
            file.MaybeFlush();
            ++row;
        }
    }

    void WriteRow(TOutputFile& file, int row, const std::vector<TCell>* fixed) {
        used_ = 0;
        if (fixed)
            for (const TCell& c : *fixed) Cell(c.col, c.order).append(c.text);
        for (TDataSetBlock& b : blocks_) {
            if (!b.MoveTo(row)) continue;
            for (int j = 0; j < b.FieldCount(); ++j) AppendBlockText(Cell(b.Col() + j, b.Order()), b, j, f_);
        }
        if (used_ == 0) return;
        // Column order; of two cells in one column the later object's stands.
        auto begin = cells_.begin(), end = cells_.begin() + static_cast<long>(used_);
        bool ordered = true;
        for (auto it = begin + 1; it < end && ordered; ++it)
            ordered = (it - 1)->col < it->col;
        if (!ordered) {
            std::stable_sort(begin, end, [](const TCell& a, const TCell& b) {
                return a.col != b.col ? a.col < b.col : a.order < b.order;
            });
        }
        std::string& out = file.Text();
        const size_t start = out.size();
        bool first = true;
        for (auto it = begin; it < end; ++it) {
            if (it + 1 < end && (it + 1)->col == it->col) continue;  // a later object set this cell
            // MIQUEST leaves out an empty value, delimiter and all.
            if (f_.miquest && it->text.empty()) continue;
            if (!first) out += f_.delimiter;
            out += it->text;
            first = false;
        }
        // A line of blanks only is not written.
        bool blank = true;
        for (size_t i = start; i < out.size() && blank; ++i) blank = static_cast<unsigned char>(out[i]) <= 32;
        if (blank) out.resize(start);
        else out += "\r\n";
    }

    // A cleared cell, reused from row to row so that its text keeps its room.
    std::string& Cell(int col, int order) {
        if (used_ == cells_.size()) cells_.emplace_back();
        TCell& c = cells_[used_++];
        c.col = col;
        c.order = order;
        c.text.clear();
        return c.text;
    }

    void Resize() {
        int rows = extentRows_, cols = extentCols_;
        for (const TDataSetBlock& b : blocks_) {
            rows = std::max(rows, b.FirstRow() + b.Records());
            cols = std::max(cols, b.Col() + b.FieldCount());
        }
        grid_.Grid().Resize(cols + 1, rows + 1);
    }

    TQueryOutputGrid& grid_;
    TFormat f_;
    std::map<int, std::vector<TCell>> fixed_;
    std::vector<TDataSetBlock> blocks_;
    std::vector<TCell> cells_;
    size_t used_ = 0;
    int extentRows_ = 0, extentCols_ = 0;
};

}  // namespace

void WriteCSV(TQueryOutputGrid& grid, const TOutputContext& context) {
    try {
        TGridFile(grid, {false, context.csvDelimiter.empty() ? "," : context.csvDelimiter, context.csvQualifier}).Write();
    } catch (const std::exception& e) {
        throw EStratumError(std::string("Error saving file as CSV\r\n") + e.what());
    }
}

void WriteMiquestCSV(TQueryOutputGrid& grid, const TOutputContext& context) {
    try {
        TGridFile(grid, {true, ",", "\""}).Write();
    } catch (const std::exception& e) {
        throw EStratumError(std::string("Error saving file as MIQUEST CSV\r\n") + e.what());
    }
}

}  // namespace stratum
