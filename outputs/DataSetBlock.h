// TDataSetBlock: a data set object of a grid whose records run down the sheet,
// read record by record as a writer goes down the rows. The grid file writers
// and the workbook writer share it, so that a block of a million rows is never
// held: each row is read when it is written.
//
// It owns nothing but its place in the rows; the data set belongs to the
// statement's query. On a forward-only data set that only this block reads,
// nothing is kept; otherwise (the rows are kept already, or two blocks read
// the same statement) each row is found by its number.
#pragma once

#include <cstddef>
#include <vector>

namespace stratum {

class TField;
class TOutputObject;
class TVkQuery;

class TDataSetBlock {
public:
    // order: the object's position in its grid's object list.
    TDataSetBlock(TOutputObject& object, int order, TVkQuery& query) : object_(object), order_(order), query_(query) {}

    // Opens (or reopens from the first record) the data set and finds the
    // fields. shared: another block of this grid reads the same statement.
    // Raises the bounds error when a block with records is anchored before
    // the first row or column.
    void Start(bool shared);

    TOutputObject& Object() const { return object_; }
    int FirstRow() const;
    int Col() const;
    int Order() const { return order_; }
    bool Exhausted() const { return exhausted_; }
    // The data set had no record when the block started.
    bool Empty() const { return empty_; }
    // The records read so far.
    int Records() const { return records_; }
    int FieldCount() const { return static_cast<int>(fields_.size()); }
    const TField* Field(int index) const { return fields_[static_cast<size_t>(index)]; }

    // Moves to the record of row (rows are asked for in rising order); false
    // once the records are over.
    bool MoveTo(int row);

private:
    TOutputObject& object_;
    int order_;
    TVkQuery& query_;
    class TDataSet* dataSet_ = nullptr;
    std::vector<const TField*> fields_;
    bool scrolling_ = false;
    bool exhausted_ = false;
    bool empty_ = false;
    int records_ = 0;
};

// Cells are indexed from row 1 and column 1; an object anchored before them
// has cells outside the grid: raises the array bounds error the writers report.
void RequireInsideGrid(int row, int col);

}  // namespace stratum
