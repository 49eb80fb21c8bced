#include "persistence/auto_save/edit_bursts.hpp"

#include <algorithm>

namespace tavik::commands::auto_save {

void EditBursts::edit(TimePoint now) {
    if (!save_burst_start_) save_burst_start_ = now;
    save_deadline_ = std::min(now + kSaveQuiet, *save_burst_start_ + kSaveMaxDelay);
    if (!checkpoint_burst_start_) checkpoint_burst_start_ = now;
    checkpoint_deadline_ = std::min(now + kCheckpointQuiet, *checkpoint_burst_start_ + kCheckpointMaxDelay);
}

void EditBursts::close_save() {
    save_deadline_.reset();
    save_burst_start_.reset();
}

void EditBursts::close_checkpoint() {
    checkpoint_deadline_.reset();
    checkpoint_burst_start_.reset();
}

void EditBursts::retry_checkpoint(TimePoint now) { checkpoint_deadline_ = now + kCheckpointRetry; }

std::optional<EditBursts::TimePoint> EditBursts::next_deadline() const {
    if (!save_deadline_) return checkpoint_deadline_;
    if (!checkpoint_deadline_) return save_deadline_;
    return std::min(*save_deadline_, *checkpoint_deadline_);
}

}  // namespace tavik::commands::auto_save
