// An ordered list of owned texts that grows 10 slots at a time.
#pragma once

#include <string>
#include <vector>

class StringList {
public:
    virtual ~StringList() = default;

    // The index of the new entry; the text is copied.
    int Add(const std::string& text);
    // Copies entry `index` into `out`; an index out of range empties `out`
    // and gives false.
    bool Get(int index, std::string& out) const;
    // The first entry equal to `text` with a to z folded, or -1.
    int Find(const std::string& text) const;
    void Clear();
    int Count() const { return static_cast<int>(texts_.size()); }
    // The number of slots the list holds (a multiple of 10).
    int Capacity() const { return capacity_; }

private:
    std::vector<std::string> texts_;
    int capacity_ = 0;
};
