// Writes the stream of a sparse file's data ranges (one after the other)
// each to its place in a new file, so that the holes between them are never
// written and stay holes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/set/extra_table.h"
#include "platform/file_system.h"

class RangePlacer {
public:
    RangePlacer(platform::File& out, std::vector<DataRange> ranges) : out_(out), ranges_(std::move(ranges)) {}
    // False when the bytes pass the last range or the write fails (the
    // file's Error() says why).
    bool Write(const void* data, size_t length);

private:
    platform::File& out_;
    std::vector<DataRange> ranges_;
    size_t index_ = 0;
    uint64_t within_ = 0;
};
