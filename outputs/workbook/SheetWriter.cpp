// Writing a worksheet part at Save. The rows are produced in order from three
// kinds of input merged per cell: the cells held (read from the file or
// written in this run), the row sources read now, and the range formats (a
// formatted cell without a value is still written, for its style). The
// sheetData goes to a temporary file first, because the elements before it
// (dimension, cols) depend on what was written; the package then streams the
// rest of the parsed sheet around that file into the saved part. Memory stays flat: one
// row of a source at a time, and the XML is appended by hand into a buffer
// flushed to the file as it fills.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>

#include "outputs/workbook/Styles.h"
#include "outputs/workbook/TextWidth.h"
#include "outputs/workbook/Worksheet.h"
#include "outputs/workbook/XlsxWorkbook.h"
#include "outputs/workbook/XmlText.h"

namespace stratum::xlsx {

namespace {

// Rows are appended to the buffer until it holds 1 MiB, and then the whole buffer is written out;
// the constructor reserves 64 KiB more than this, so the row that crosses the threshold usually
// fits without a reallocation.
constexpr size_t kFlushAt = 1 << 20;
// CapText counts a four-byte UTF-8 character as two of these units and every other character as
// one.
constexpr size_t kMaxCellChars = 32767;  // UTF-16 units a cell may hold

// A temporary file in a folder, written through a buffer; removed when the
// holder goes unless released.
class TTempOut {
public:
    // mkstemp replaces the XXXXXX in place, so name_ holds the real path of the created file from
    // here on; failure throws before any member needs cleanup.
    explicit TTempOut(const std::string& folder) {
        name_ = folder + "/.stratum-sheet-XXXXXX";
        fd_ = ::mkstemp(name_.data());
        if (fd_ < 0) throw EWorkbookError("A temporary file cannot be made in " + folder + ": " + std::strerror(errno));
        buf.reserve(kFlushAt + 65536);
    }
    // Because the file is unlinked unless Release was called, any exception thrown while the part
    // is being written removes the partial file.
    ~TTempOut() {
        if (fd_ >= 0) ::close(fd_);
        if (!released_) ::unlink(name_.c_str());
    }
    TTempOut(const TTempOut&) = delete;
    TTempOut& operator=(const TTempOut&) = delete;

    std::string buf;
    // Called once per written row, so the buffer never holds much more than kFlushAt plus one row.
    void MaybeFlush() {
        if (buf.size() >= kFlushAt) Flush();
    }
    // write may take fewer bytes than asked, so the loop resumes at done; EINTR retries, and any
    // other error throws with the unwritten bytes still in buf.
    void Flush() {
        size_t done = 0;
        while (done < buf.size()) {
            ssize_t n = ::write(fd_, buf.data() + done, buf.size() - done);
            if (n < 0) {
                if (errno == EINTR) continue;
                throw EWorkbookError("A temporary file cannot be written: " + std::string(std::strerror(errno)));
            }
            done += static_cast<size_t>(n);
        }
        buf.clear();
    }
    // fd_ is set to -1 on both paths so the destructor never closes the descriptor twice; close
    // can report a write error late, so its result is checked.
    void Close() {
        Flush();
        if (::close(fd_) != 0) {
            fd_ = -1;
            throw EWorkbookError("A temporary file cannot be written: " + std::string(std::strerror(errno)));
        }
        fd_ = -1;
    }
    const std::string& Name() const { return name_; }
    void Release() { released_ = true; }

private:
    std::string name_;
    int fd_ = -1;
    bool released_ = false;
};

// Bijective base 26 written backwards, then reversed: for col 28, (27 % 26) gives 'B' and col
// becomes 1, then (0 % 26) gives 'A', so the output is "AB"; col 0 appends nothing.
void AppendColumnLetters(std::string& out, int col) {
    char buf[4];
    int n = 0;
    while (col > 0 && n < 4) {
        buf[n++] = static_cast<char>('A' + (col - 1) % 26);
        col = (col - 1) / 26;
    }
    while (n > 0) out.push_back(buf[--n]);
}

// The longest prefix of s a cell may hold, never cutting a character.
std::string_view CapText(std::string_view s) {
    // A UTF-8 character never has fewer bytes than UTF-16 units, so a string of at most 32767
    // bytes cannot exceed the limit. Otherwise, lead bytes are classified and i steps over whole
    // characters. For example, 16384 four-byte characters reach 32766 units before the last one,
    // which would make 32768, so the cut falls just before it.
    if (s.size() <= kMaxCellChars) return s;
    size_t units = 0;
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        size_t u = n == 4 ? 2 : 1;
        if (units + u > kMaxCellChars) return s.substr(0, i);
        units += u;
        i += n;
    }
    return s;
}

// The text of the <v> child among a raw cell's children.
std::string_view RawValueText(const std::string& inner, const std::string& prefix) {
    // Only the first <v> is looked at, and its text runs to the next '<'; a cell with no <v> gives
    // an empty view.
    std::string open = "<" + prefix + "v>";
    size_t a = inner.find(open);
    if (a == std::string::npos) return {};
    a += open.size();
    size_t b = inner.find('<', a);
    return std::string_view(inner).substr(a, b == std::string::npos ? std::string::npos : b - a);
}

}  // namespace

// Merges held cells, source rows and range formats row by row into a temporary rows file, then
// serializes the sheet around a marker to get the text before and after the rows; returns head,
// file name and tail.
TXlsxWorksheet::TWrittenPart TXlsxWorksheet::WritePart(const std::string& folder) {
    Load();
    // A source is read once; after a failed save its rows are gone, and a
    // second save without them would report success for a sheet short of data.
    if (sourcesRead_)
        throw EWorkbookError("The rows of a data block on " + Name() + " were read by a save that failed");
    // Marked before any row is fetched, so an exception at any later point makes a retry refuse
    // instead of writing partial data.
    if (!sources_.empty()) sourcesRead_ = true;
    TStyles& styles = book_.Styles();
    const std::string& p = prefix_;
    // Every tag is built with the sheet's own namespace prefix, once per save rather than per
    // cell.
    const std::string rowOpen = "<" + p + "row r=\"", rowClose = "</" + p + "row>";
    const std::string cellOpen = "<" + p + "c r=\"", cellClose = "</" + p + "c>";
    const std::string vOpen = "<" + p + "v>", vClose = "</" + p + "v>";
    const std::string fOpen = "<" + p + "f>", fClose = "</" + p + "f>";
    const std::string isOpen = "<" + p + "is><" + p + "t>", isOpenPreserve = "<" + p + "is><" + p + "t xml:space=\"preserve\">";
    const std::string isClose = "</" + p + "t></" + p + "is>";

    TTempOut data(folder);
    std::string& out = data.buf;

    // Column styles apply to new cells of the column, as a reader shows them.
    std::vector<uint32_t> colStyle;
    // colStyle is indexed by 1-based column; min and max are clamped to 1..16384, and a span with
    // max below min changes nothing.
    for (pugi::xml_node c = Find("cols").first_child(); c; c = c.next_sibling()) {
        if (!c.attribute("style")) continue;
        int lo = std::max(1, c.attribute("min").as_int()), hi = std::min(16384, c.attribute("max").as_int());
        if (hi >= lo && static_cast<size_t>(hi) >= colStyle.size()) colStyle.resize(static_cast<size_t>(hi) + 1, 0);
        for (int k = lo; k <= hi; ++k) colStyle[static_cast<size_t>(k)] = c.attribute("style").as_uint();
    }
    // A flag per column (index 16384 included) marks the columns whose width is fitted to their
    // contents.
    std::vector<char> fitCol(16385, 0);
    for (const auto& f : fits_) fitCol[static_cast<size_t>(f.col)] = 1;

    // A source with a format of its own is read one row ahead, so that its
    // last row is known when it is written (the bottom edge goes there).
    struct TActive {
        // buf holds the row being written; ahead holds the following row for formatted sources,
        // filled when primed.
        TSource* src;
        int nextRow;
        bool done;
        bool primed = false, aheadGot = false;
        bool produced = false, last = false;  // for the row being written
        std::vector<TXlValue> buf, ahead;
    };
    std::vector<TActive> active;
    for (auto& s : sources_) {
        TActive a;
        a.src = &s;
        a.nextRow = s.range.firstRow;
        a.done = false;
        active.push_back(std::move(a));
    }
    // Sizes the vector to the range width and lets the source fill it; false means the source has
    // no more rows.
    auto fetch = [](TActive& a, std::vector<TXlValue>& into) {
        into.resize(static_cast<size_t>(a.src->range.Width()));
        return a.src->next(into);
    };

    // One contribution to a cell: a held cell (held set), a source value (value set), or, with
    // both null and seq 0, a placeholder that only makes a formatted column be visited.
    struct TItem {
        int col;
        uint32_t seq;
        const TXlValue* value;
        TCell* held;
    };
    std::vector<TItem> items;
    items.reserve(64);
    // For each format, 0xFF means it does not touch this row; otherwise its first-row and last-row
    // flags. prevSig starts different from sig, so the first row with formats always advances the
    // epoch.
    const size_t F = formats_.size();
    std::vector<uint8_t> sig(F, 0xFF), prevSig(F, 0xFE);
    struct TColCache {
        uint32_t epoch = 0, base = 0, xf = 0;
    };
    // Each column remembers the xf it derived from a base style in the current epoch, which stays
    // valid as long as no format's row flags change.
    std::vector<TColCache> colCache(16385);
    uint32_t epoch = 0;
    std::string rowBuf, rowNum, scratch;
    rowBuf.reserve(4096);
    int minRow = INT_MAX, maxRow = 0, minCol = INT_MAX, maxCol = 0;

    // cells_ keys hold the row above bit 20 and the column in the low 20 bits; the merge depends
    // on cells_ and rows_ being visited in ascending row order.
    auto hit = cells_.begin();
    auto rit = rows_.begin();
    // cursor is the first row not yet written. A format without a source offers max(cursor,
    // firstRow), so it yields every row of its span, one after another, until lastRow.
    int cursor = 1;
    for (;;) {
        // The next row is the smallest candidate: with a held cell on row 5, a source next at row
        // 3 and an unsourced format over rows 1–10 with cursor 4, r is 3.
        int r = INT_MAX;
        if (hit != cells_.end()) r = std::min(r, static_cast<int>(hit->first >> 20));
        if (rit != rows_.end()) r = std::min(r, rit->first);
        for (const auto& a : active)
            if (!a.done) r = std::min(r, a.nextRow);
        for (const auto& f : formats_)
            if (f.source < 0 && f.range.lastRow >= cursor) r = std::min(r, std::max(cursor, f.range.firstRow));
        if (r == INT_MAX) break;

        items.clear();
        for (; hit != cells_.end() && static_cast<int>(hit->first >> 20) == r; ++hit)
            items.push_back({static_cast<int>(hit->first & 0xFFFFF), hit->second.seq, nullptr, &hit->second});
        for (auto& a : active) {
            a.produced = a.last = false;
            if (a.done || a.nextRow != r) continue;
            const TXlRange& range = a.src->range;
            bool got;
            // For a source over rows 2–4 that yields only two rows: at row 2 the next row is
            // fetched ahead and last stays false; at row 3 the fetch fails, so last is true and
            // the bottom edge lands on row 3, not on row 4.
            if (a.src->formatted) {
                if (!a.primed) {
                    a.primed = true;
                    a.aheadGot = fetch(a, a.ahead);
                }
                got = a.aheadGot;
                if (got) {
                    a.buf.swap(a.ahead);
                    a.aheadGot = r + 1 <= range.lastRow && fetch(a, a.ahead);
                    a.last = !a.aheadGot;
                }
            } else {
                got = fetch(a, a.buf);
                a.last = r == range.lastRow;
            }
            // A source that ends early is finished; its later rows are never asked for.
            if (!got) {
                a.done = true;
                continue;
            }
            a.produced = true;
            // Empty values add no item, so a held cell under a source's range keeps its content.
            for (int c = 0; c < range.Width() && static_cast<size_t>(c) < a.buf.size(); ++c)
                if (a.buf[static_cast<size_t>(c)].kind != TXlValue::TKind::Empty)
                    items.push_back({range.firstCol + c, a.src->seq, &a.buf[static_cast<size_t>(c)], nullptr});
            // Stops at the range's last row even if the source could give more.
            if (++a.nextRow > range.lastRow) a.done = true;
        }
        bool anyFormat = false;
        for (size_t i = 0; i < F; ++i) {
            const TXlRange& fr = formats_[i].range;
            // formats_[i].source indexes active, which was built in the order of sources_.
            if (formats_[i].source >= 0) {
                // Exactly the rows the source gave.
                const TActive& a = active[static_cast<size_t>(formats_[i].source)];
                if (!a.produced) {
                    sig[i] = 0xFF;
                    continue;
                }
                // The bottom flag follows the source's actual last row, not the range's lastRow.
                sig[i] = static_cast<uint8_t>((r == fr.firstRow ? kFirstRow : 0) | (a.last ? kLastRow : 0));
            } else if (r < fr.firstRow || r > fr.lastRow) {
                sig[i] = 0xFF;
                continue;
            } else {
                sig[i] = static_cast<uint8_t>((r == fr.firstRow ? kFirstRow : 0) | (r == fr.lastRow ? kLastRow : 0));
            }
            anyFormat = true;
            // A placeholder for every column of the range makes formatted cells without values get
            // written for their style.
            for (int c = fr.firstCol; c <= fr.lastCol; ++c) items.push_back({c, 0, nullptr, nullptr});
        }
        // Rows inside a range share the same sig, so the column cache keeps hitting; a change in
        // any flag starts a new epoch and invalidates every entry.
        if (sig != prevSig) {
            prevSig = sig;
            ++epoch;
        }
        // Ties are resolved by seq below regardless of order, and a held cell with a value wins a
        // tie with a source value whichever comes first.
        std::sort(items.begin(), items.end(), [](const TItem& a, const TItem& b) { return a.col < b.col; });

        const TRowInfo* rowInfo = (rit != rows_.end() && rit->first == r) ? &rit->second : nullptr;
        rowNum.clear();
        AppendInt(rowNum, r);
        rowBuf.clear();
        bool rowHasCells = false;
        for (size_t i = 0; i < items.size();) {
            const int c = items[i].col;
            // The latest write of the cell wins: held cells and source rows carry
            // the sequence number of their write (cells read from the file: 0).
            TCell* held = nullptr;
            const TXlValue* value = nullptr;
            uint32_t bestSeq = 0;
            bool have = false, heldWins = false;
            for (; i < items.size() && items[i].col == c; ++i) {
                const TItem& it = items[i];
                if (it.held) {
                    held = it.held;
                    // A held cell of kind None still provides its style, but never the value.
                    if (held->kind != TCell::None && (!have || held->seq >= bestSeq)) {
                        have = heldWins = true;
                        bestSeq = held->seq;
                        value = nullptr;
                    }
                } else if (it.value && (!have || it.seq > bestSeq)) {
                    have = true;
                    heldWins = false;
                    bestSeq = it.seq;
                    value = it.value;
                }
            }
            // The base style is the held cell's own style, else the row's, else the column's, else
            // 0.
            uint32_t base = held && held->hasStyle ? held->style
                            : rowInfo && rowInfo->hasStyle ? rowInfo->style
                            : static_cast<size_t>(c) < colStyle.size() ? colStyle[static_cast<size_t>(c)] : 0;
            uint32_t xf = base;
            if (anyFormat) {
                TColCache& cc = colCache[static_cast<size_t>(c)];
                if (cc.epoch == epoch && cc.base == base) {
                    xf = cc.xf;
                } else {
                    for (size_t k = 0; k < F; ++k) {
                        const TXlRange& fr = formats_[k].range;
                        if (sig[k] == 0xFF || c < fr.firstCol || c > fr.lastCol) continue;
                        uint8_t flags = static_cast<uint8_t>(sig[k] | (c == fr.firstCol ? kFirstCol : 0) | (c == fr.lastCol ? kLastCol : 0));
                        // Formats are layered in their order, so later ones override earlier ones;
                        // for example the top-left cell of a range gets kFirstRow and kFirstCol
                        // and so both outer edges.
                        xf = styles.Apply(xf, formats_[k].id, formats_[k].format, flags);
                    }
                    cc = {epoch, base, xf};
                }
            }
            // What the cell holds, as one of the kinds written below.
            TCell::TKind kind = TCell::None;
            double number = 0;
            std::string_view text;
            if (heldWins) {
                kind = held->kind;
                number = held->number;
                text = held->text;
            } else if (value) {
                number = value->number;
                text = value->text;
                // A source's empty text clears the cell, which is still written if it carries a
                // style.
                kind = value->kind == TXlValue::TKind::Text     ? (text.empty() ? TCell::Cleared : TCell::Text)
                       : value->kind == TXlValue::TKind::Number ? TCell::Number
                       : value->kind == TXlValue::TKind::Date   ? TCell::Date
                                                                : TCell::Formula;
            }
            if (kind == TCell::Date) {
                // The style is exchanged for one with a date number format unless it already has
                // one.
                xf = styles.WithDateFormat(xf);
                // The workbook's day numbers count a 29 February 1900 that never
                // was, so before 1 March 1900 they are one more than ours.
                if (number >= 1 && number < 61) number -= 1;
            }
            // A held cell with an explicit style keeps its s attribute even when that style is 0.
            const bool styled = xf != 0 || (held && held->hasStyle);
            // Without a value and without a style the cell is left out entirely.
            if ((kind == TCell::None || kind == TCell::Cleared) && !styled) continue;

            rowBuf += cellOpen;
            AppendColumnLetters(rowBuf, c);
            rowBuf += rowNum;
            rowBuf += '"';
            if (styled) {
                rowBuf += " s=\"";
                AppendInt(rowBuf, xf);
                rowBuf += '"';
            }
            switch (kind) {
            // extra holds the cell's remaining attributes as read and text its children; for a
            // shared-formula group listed as broken, the span [b, e) reported by
            // SharedFormulaGroup is erased from the held cell itself, so the change stays for
            // later saves.
            case TCell::Raw: {
                rowBuf += held->extra;
                if (!brokenSharedFormulas_.empty()) {
                    bool master = false;
                    size_t b = 0, e = 0;
                    int group = SharedFormulaGroup(held->text, master, b, e);
                    if (group >= 0 && std::find(brokenSharedFormulas_.begin(), brokenSharedFormulas_.end(), group) !=
                                          brokenSharedFormulas_.end()) {
                        held->text.erase(b, e - b);
                    }
                }
                if (held->text.empty()) {
                    rowBuf += "/>";
                } else {
                    rowBuf += '>';
                    rowBuf += held->text;
                    rowBuf += cellClose;
                }
                break;
            }
            case TCell::Text: {
                // Text is written inline rather than as a shared string, capped at the length a
                // cell may hold.
                std::string_view t = CapText(text);
                rowBuf += " t=\"inlineStr\">";
                rowBuf += NeedsSpacePreserve(t) ? isOpenPreserve : isOpen;
                AppendEscaped(rowBuf, t);
                rowBuf += isClose;
                rowBuf += cellClose;
                break;
            }
            case TCell::Number:
            case TCell::Date:
                if (std::isfinite(number)) {
                    rowBuf += '>';
                    rowBuf += vOpen;
                    AppendNumber(rowBuf, number);
                } else {
                    // No number type holds these; the cell says so instead of
                    // making the part unreadable.
                    rowBuf += " t=\"e\">";
                    rowBuf += vOpen;
                    rowBuf += "#NUM!";
                }
                rowBuf += vClose;
                rowBuf += cellClose;
                break;
            case TCell::Formula: {
                // The <f> element holds the formula without its leading '='.
                std::string_view f = (!text.empty() && text[0] == '=') ? text.substr(1) : text;
                rowBuf += '>';
                rowBuf += fOpen;
                AppendEscaped(rowBuf, f);
                rowBuf += fClose;
                rowBuf += cellClose;
                wroteFormulas_ = true;
                break;
            }
            // Only None and Cleared reach this point, and only when styled: an empty cell that
            // carries just its style.
            default:
                rowBuf += "/>";
                break;
            }
            rowHasCells = true;
            minCol = std::min(minCol, c);
            maxCol = std::max(maxCol, c);

            // Fitted widths use the text as shown: a date is measured as dd/mm/yyyy, a
            // shared-string raw cell by looking up its string, an untyped raw cell (a number) by
            // its <v> text; other raw types and formulas count as zero width.
            if (fitCol[static_cast<size_t>(c)]) {
                double px = 0;
                TFontMetrics font = styles.FontOf(xf);
                switch (kind) {
                case TCell::Text: px = TextPixelWidth(text, font.size, font.bold); break;
                case TCell::Number:
                    scratch.clear();
                    AppendNumber(scratch, number);
                    px = TextPixelWidth(scratch, font.size, font.bold);
                    break;
                case TCell::Date: px = TextPixelWidth("00/00/0000", font.size, font.bold); break;
                case TCell::Raw: {
                    std::string_view v = RawValueText(held->text, p);
                    if (held->extra.find(" t=\"s\"") != std::string::npos) {
                        scratch = book_.SharedString(static_cast<uint32_t>(std::atol(std::string(v).c_str())));
                        px = TextPixelWidth(scratch, font.size, font.bold);
                    } else if (held->extra.find(" t=") == std::string::npos) {
                        px = TextPixelWidth(v, font.size, font.bold);
                    }
                    break;
                }
                default: break;
                }
                // A column may have several fit requests over different row spans; each keeps the
                // widest cell within its own rows.
                for (auto& f : fits_)
                    if (f.col == c && r >= f.firstRow && r <= f.lastRow) f.pixels = std::max(f.pixels, px);
            }
        }

        // A row without cells is still written, self-closed, if it has attributes or a height;
        // otherwise it is dropped.
        bool rowHasAttrs = rowInfo && (!rowInfo->attrs.empty() || rowInfo->height >= 0);
        if (rowHasCells || rowHasAttrs) {
            out += rowOpen;
            out += rowNum;
            out += '"';
            if (rowInfo) {
                out += rowInfo->attrs;
                if (rowInfo->height >= 0) {
                    out += " ht=\"";
                    AppendNumber(out, rowInfo->height);
                    out += '"';
                    if (rowInfo->customHeight) out += " customHeight=\"1\"";
                }
            }
            if (rowHasCells) {
                out += '>';
                out += rowBuf;
                out += rowClose;
                // Only rows with cells widen the dimension.
                minRow = std::min(minRow, r);
                maxRow = std::max(maxRow, r);
            } else {
                out += "/>";
            }
            data.MaybeFlush();
        }
        if (rowInfo) ++rit;
        cursor = r + 1;
        // 1048576 is the last row of a sheet.
        if (cursor > 1048576) break;
    }
    data.Close();

    // What the rows decided for the elements before them.
    int mdw = styles.MaxDigitWidth();
    // Fits that measured nothing leave the column's width alone.
    for (const auto& f : fits_) {
        if (f.pixels <= 0) continue;
        auto set = widthSeq_.find(f.col);
        if (set != widthSeq_.end() && set->second > f.seq) continue;  // a width set after the fit wins
        std::string w, one = "1";
        AppendNumber(w, ColumnWidthForPixels(f.pixels, mdw));
        SetColumnAttr(f.col, "width", &w);
        SetColumnAttr(f.col, "customWidth", &one);
    }
    pugi::xml_node cols = Find("cols");
    // Fitting may have added to <cols>, but a sheet whose <cols> started empty would otherwise be
    // written invalid.
    if (cols && !cols.first_child()) Root().remove_child(cols);  // an empty <cols> is not allowed
    pugi::xml_node dim = Ensure("dimension");
    dim.remove_attributes();
    // maxRow stays 0 only when no cell was written, and then the dimension is A1.
    std::string ref = maxRow ? XlRangeAddress({minCol, minRow, maxCol, maxRow}) : std::string("A1");
    dim.append_attribute("ref") = ref.c_str();
    pugi::xml_node sheetData = Ensure("sheetData");
    // The sheet is serialized with a comment marker inside sheetData; the text before and after it
    // becomes head and tail, and the rows file goes in between.
    pugi::xml_node marker = sheetData.append_child(pugi::node_comment);
    marker.set_value("stratum-rows");
    std::string text = SerializeXml(doc_);
    // The marker is removed at once, so doc_ is left as it was.
    sheetData.remove_child(marker);
    size_t at = text.find("<!--stratum-rows-->");
    if (at == std::string::npos) throw EWorkbookError("The worksheet part " + part_ + " cannot be assembled");

    std::string head = text.substr(0, at), tail = text.substr(at + std::strlen("<!--stratum-rows-->"));
    // Released only after every step that can throw, so a failed save never leaves the rows file
    // behind; from here on, removing it is up to the caller.
    data.Release();
    return {std::move(head), data.Name(), std::move(tail)};
}

}  // namespace stratum::xlsx
