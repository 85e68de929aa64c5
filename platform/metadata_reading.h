// Reading a file's extended attributes and data ranges, through a held
// directory or an open file alike. Platform internal.
#pragma once

#include <sys/types.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace platform {

// File::DataRanges (file_system.h) of the open file `fd`; moves its offset.
int DataRangesOfDescriptor(int fd, uint64_t size, std::vector<std::pair<uint64_t, uint64_t>>& ranges);

// `list(buffer, size)` and `get(name, buffer, size)` behave as llistxattr
// and lgetxattr on one file. Attributes that cannot be read are left out.
template <typename List, typename Get>
int ReadAttributesWith(List list, Get get, std::vector<std::pair<std::string, std::string>>& attributes) {
    attributes.clear();
    std::string names;
    for (;;) {
        const ssize_t size = list(nullptr, 0);
        if (size < 0) return errno == ENOTSUP ? 0 : errno;
        if (size == 0) return 0;
        names.resize(static_cast<size_t>(size));
        const ssize_t got = list(names.data(), names.size());
        if (got >= 0) {
            names.resize(static_cast<size_t>(got));
            break;
        }
        if (errno != ERANGE) return errno;  // grown meanwhile: ask again
    }
    for (size_t at = 0; at < names.size();) {
        const std::string name = names.c_str() + at;
        at += name.size() + 1;
        if (name.empty()) continue;
        std::string value;
        for (int attempt = 0; attempt < 4; ++attempt) {
            const ssize_t size = get(name.c_str(), nullptr, 0);
            if (size < 0) break;
            value.resize(static_cast<size_t>(size));
            const ssize_t got = get(name.c_str(), value.data(), value.size());
            if (got >= 0) {
                value.resize(static_cast<size_t>(got));
                attributes.emplace_back(name, value);
                break;
            }
            if (errno != ERANGE) break;
        }
    }
    return 0;
}

}  // namespace platform
