/*
 * Stores copies of texts in the order added, duplicates included, and finds them by index or by a
 * linear search that ignores case.
 */
#include "frame/string_list.h"

#include "frame/text_utils.h"

int StringList::Add(const std::string& text) {
    // Capacity moves only in tens, so it grows when the first, eleventh and twenty-first texts
    // arrive.
    if (Count() % 10 == 0 && Count() == capacity_) {
        texts_.reserve(static_cast<size_t>(capacity_ + 10));
        capacity_ += 10;
    }
    texts_.push_back(text);
    return Count() - 1;
}

bool StringList::Get(int index, std::string& out) const {
    if (index < 0 || index >= Count()) {
        out.clear();
        return false;
    }
    out = texts_[static_cast<size_t>(index)];
    return true;
}

int StringList::Find(const std::string& text) const {
    for (int i = 0; i < Count(); ++i)
        if (EqualNoCase(texts_[static_cast<size_t>(i)], text)) return i;
    return -1;
}

void StringList::Clear() {
    texts_.clear();
    texts_.shrink_to_fit();
    capacity_ = 0;
}
