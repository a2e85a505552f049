// TPumpReader: the data pump's source rows, read ahead on a thread of their own.
//
// A pump spends much of its time waiting: for the target's commit to reach the
// disk every few hundred rows, for a server's answer, for the source's engine to
// decode the next row. Reading the source on a second thread while the pump's own
// thread inserts and commits lets the two overlap. The reader owns the thread and
// a small ring of row batches, refilled in place (texts keep their buffers, up to
// a size), so memory stays the same however many rows go through.
//
// The reader's thread is the only user of the source's connection for the
// reader's whole life (the driver contract: one thread at a time); the caller must
// not share that connection with the target.
//
// Rows come out in the source's order. A failure of the source reaches the caller
// from Take(), after every row read before it, so the pump keeps the rows before a
// failure as it would reading row by row. The destructor stops the thread and
// waits for it (until the row being fetched has arrived, or its fetch was
// cancelled).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "dataaccess/DbValue.h"

namespace stratum {

class TDataSet;
class TField;

class TPumpReader {
public:
    // rows of `in` from its current row on, the values of `fields` in that order;
    // at most `limit` rows when limit > 0.
    TPumpReader(TDataSet& in, std::vector<TField*> fields, long long limit);
    ~TPumpReader();
    TPumpReader(const TPumpReader&) = delete;
    TPumpReader& operator=(const TPumpReader&) = delete;

    // The next rows, `rows` of them, each fields.size() values one after the
    // other; valid until the next Take(). Zero rows: the source has no more.
    // Raises the source's failure once the rows before it have been taken.
    struct TBatch {
        const TDbValue* values = nullptr;
        size_t rows = 0;
    };
    TBatch Take();

private:
    struct TSlot {
        std::vector<TDbValue> values;  // batchRows_ rows of width_ values
        size_t rows = 0;
        std::exception_ptr failure;    // the source failed after these rows
    };
    void Read();
    bool FillSlot(TSlot& slot);  // false: the reader is done

    TDataSet& in_;
    std::vector<TField*> fields_;
    const size_t width_;
    long long left_;  // rows still to read; < 0: no limit
    const size_t batchRows_;  // rows a batch holds at most
    std::vector<TSlot> ring_;
    // count_ filled slots wait for the caller from ring_[next_] on (round the
    // ring); while held_, the caller holds the slot before next_.
    std::mutex mutex_;
    std::condition_variable changed_;
    size_t next_ = 0, count_ = 0;
    bool held_ = false;
    std::atomic<bool> stop_{false};  // the caller has gone: the thread ends before its next row
    bool done_ = false;  // the thread hands over nothing more
    std::exception_ptr pending_;  // the source's failure, raised at the next Take
    std::thread thread_;
};

}  // namespace stratum
