#include "dataaccess/PumpReader.h"

#include <algorithm>
#include <utility>

#include "dataaccess/DataSet.h"
#include "functions/JournalChannel.h"

namespace stratum {

namespace {

// The ring: kRingSlots batches of up to kBatchValues values each (rows of ten
// columns: about 400 a batch), so that the reader can go on for a few thousand
// rows while the pump's thread waits for a commit (a commit comes every 500
// rows). A batch also ends once its texts and binary values reach kBatchBytes, and
// values are refilled without keeping a large document's buffer (TDbValue::Refill):
// rows of large documents never keep more than a few megabytes in the ring.
constexpr size_t kRingSlots = 8;
constexpr size_t kBatchValues = 4096;
constexpr size_t kBatchBytes = 1u << 20;

}  // namespace

TPumpReader::TPumpReader(TDataSet& in, std::vector<TField*> fields, long long limit)
    : in_(in), fields_(std::move(fields)), width_(fields_.size()), left_(limit > 0 ? limit : -1),
      batchRows_(std::max<size_t>(1, kBatchValues / std::max<size_t>(1, width_))), ring_(kRingSlots) {
    for (TSlot& slot : ring_) slot.values.resize(batchRows_ * width_);
    // Whatever the source logs from the reader's thread belongs to the same query.
    thread_ = std::thread([this, guid = CurrentLogQueryGUID()] {
        TLogQueryScope scope(guid);
        Read();
    });
}

TPumpReader::~TPumpReader() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

TPumpReader::TBatch TPumpReader::Take() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (held_) {
        held_ = false;
        changed_.notify_all();
    }
    if (pending_) std::rethrow_exception(std::exchange(pending_, nullptr));
    changed_.wait(lock, [&] { return count_ > 0 || done_; });
    if (count_ == 0) return {};
    TSlot& slot = ring_[next_];
    next_ = (next_ + 1) % ring_.size();
    --count_;
    held_ = true;
    if (slot.failure) {
        if (slot.rows == 0) std::rethrow_exception(slot.failure);
        pending_ = slot.failure;  // raised at the next Take, after these rows
    }
    return {slot.values.data(), slot.rows};
}

void TPumpReader::Read() {
    for (;;) {
        TSlot* slot = nullptr;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // A free slot is one neither waiting for the caller nor held by it.
            changed_.wait(lock, [&] { return stop_ || count_ + (held_ ? 1 : 0) < ring_.size(); });
            if (stop_) break;
            // The caller takes from next_ and gives up the slot before it, so the
            // slot after the filled ones stays the same while it is being filled.
            slot = &ring_[(next_ + count_) % ring_.size()];
        }
        const bool more = FillSlot(*slot);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++count_;
        }
        changed_.notify_all();
        if (!more) break;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        done_ = true;
    }
    changed_.notify_all();
}

bool TPumpReader::FillSlot(TSlot& slot) {
    slot.rows = 0;
    slot.failure = nullptr;
    size_t bytes = 0;
    try {
        while (slot.rows < batchRows_ && bytes < kBatchBytes) {
            if (left_ == 0 || in_.Eof() || stop_.load(std::memory_order_relaxed)) return false;
            TDbValue* out = slot.values.data() + slot.rows * width_;
            for (size_t i = 0; i < width_; ++i) {
                out[i].Refill(fields_[i]->Value());
                bytes += out[i].Bytes().size();
            }
            ++slot.rows;
            // The row that reaches the limit is the last one fetched, as when the
            // pump reads row by row.
            if (left_ > 0 && --left_ == 0) return false;
            in_.Next();
        }
    } catch (...) {
        slot.failure = std::current_exception();
        return false;
    }
    return true;
}

}  // namespace stratum
