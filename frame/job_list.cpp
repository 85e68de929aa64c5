/*
 * Holds the jobs in a vector where a removed entry keeps its slot with the in-use flag cleared, so
 * indexes stay stable and Count() includes removed slots. Get, SetName and Remove therefore test
 * the flag as well as the range.
 */
#include "frame/job_list.h"

int JobList::Add(int32_t number, const std::string& name) {
    // Counted by hand in steps of 10, apart from the vector's own capacity: the eleventh entry
    // takes it from 10 to 20.
    if (Count() == capacity_) {
        entries_.reserve(static_cast<size_t>(capacity_ + 10));
        capacity_ += 10;
    }
    entries_.push_back(JobDefinition{true, number, name});
    return Count() - 1;
}

bool JobList::Get(int index, int32_t& number, std::string& name) const {
    if (index < 0 || index >= Count() || !entries_[static_cast<size_t>(index)].inUse) return false;
    number = entries_[static_cast<size_t>(index)].number;
    name = entries_[static_cast<size_t>(index)].name;
    return true;
}

bool JobList::SetName(int index, const std::string& name) {
    if (index < 0 || index >= Count() || !entries_[static_cast<size_t>(index)].inUse) return false;
    entries_[static_cast<size_t>(index)].name = name;
    return true;
}

bool JobList::Remove(int index) {
    if (index < 0 || index >= Count() || !entries_[static_cast<size_t>(index)].inUse) return false;
    entries_[static_cast<size_t>(index)].inUse = false;
    return true;
}

int32_t JobList::LowestFreeNumber() const {
    // With 1, 2 and 4 in use this gives 3.
    for (int32_t number = 1;; ++number) {
        bool taken = false;
        for (const JobDefinition& entry : entries_)
            if (entry.inUse && entry.number == number) taken = true;
        if (!taken) return number;
    }
}

void JobList::Clear() {
    entries_.clear();
    entries_.shrink_to_fit();
    capacity_ = 0;
}
