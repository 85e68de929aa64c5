// The list of jobs (number and name) that the settings file holds; it grows
// 10 entries at a time and entries carry an in-use flag.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct JobDefinition {
    bool inUse = false;
    int32_t number = 0;
    std::string name;
};

class JobList {
public:
    virtual ~JobList() = default;

    // The index of the new entry, which is in use.
    int Add(int32_t number, const std::string& name);
    // False for an index out of range or an entry not in use.
    bool Get(int index, int32_t& number, std::string& name) const;
    bool SetName(int index, const std::string& name);
    // Takes entry `index` out of use; its slot stays, so later indexes keep
    // their entries. False for an index out of range or not in use.
    bool Remove(int index);
    // The lowest number from 1 up that no entry in use carries.
    int32_t LowestFreeNumber() const;
    void Clear();
    int Count() const { return static_cast<int>(entries_.size()); }
    int Capacity() const { return capacity_; }

private:
    std::vector<JobDefinition> entries_;
    int capacity_ = 0;
};
