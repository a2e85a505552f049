#include "outputs/DataSetBlock.h"

#include "dataaccess/DataSet.h"
#include "dataaccess/VkQuery.h"
#include "functions/StratumError.h"
#include "query/OutputObject.h"

namespace stratum {

void RequireInsideGrid(int row, int col) {
    if (row < 1 || col < 1) throw EStratumError("Variant or safe array index out of bounds");
}

int TDataSetBlock::FirstRow() const { return object_.Row; }
int TDataSetBlock::Col() const { return object_.Col; }

void TDataSetBlock::Start(bool shared) {
    TDataSet& ds = query_.GetDataset();
    scrolling_ = shared || !ds.IsUniDirectional();
    if (scrolling_) {
        dataSet_ = &query_.GetGridDataset();
    } else {
        // Read from the first record: a result that an earlier output read
        // on is read again from its start.
        if (ds.Active() && (ds.Eof() || ds.RecNo() > 1)) query_.Close();
        if (!ds.Active()) query_.Open();
        dataSet_ = &query_.GetDataset();
    }
    for (int j = 0; j < object_.Fields.Count(); ++j)
        fields_.push_back(&FindFieldOrFallback(*dataSet_, object_.Fields.Items(j).FieldName, query_.Interface()));
    if (!scrolling_) exhausted_ = dataSet_->Eof();
    // A block anchored before the first row or column has cells outside
    // the grid as soon as it has a record.
    const bool hasRecords = scrolling_ ? dataSet_->BookmarkValid(1) : !exhausted_;
    empty_ = !hasRecords;
    if (hasRecords) RequireInsideGrid(object_.Row, object_.Col);
}

bool TDataSetBlock::MoveTo(int row) {
    if (exhausted_ || row < object_.Row) return false;
    const int record = row - object_.Row;
    if (scrolling_) {
        if (!dataSet_->BookmarkValid(record + 1)) {
            exhausted_ = true;
            return false;
        }
        dataSet_->GotoBookmark(record + 1);
    } else if (record > 0) {
        dataSet_->Next();
        if (dataSet_->Eof()) {
            exhausted_ = true;
            return false;
        }
    }
    RequireInsideGrid(row, object_.Col);
    records_ = record + 1;
    return true;
}

}  // namespace stratum
