// Internal: what a DirectoryListing is made of, one kind per backend.
#pragma once

#include <string>
#include <unordered_map>

#include "platform/file_system.h"

namespace platform {

class DirectoryListing::Impl {
public:
    virtual ~Impl() = default;
    virtual bool Next(FileInfo& entry) = 0;
    // Unless a backend reads the information apart, it comes with the name
    // and is kept until asked for.
    virtual bool NextName(std::string& name) {
        FileInfo entry;
        if (!Next(entry)) return false;
        name = entry.name;
        kept_[name] = std::move(entry);
        return true;
    }
    virtual bool InfoOf(const std::string& name, FileInfo& entry) const {
        const auto found = kept_.find(name);
        if (found == kept_.end()) return false;
        entry = found->second;
        return true;
    }
    int error = 0;

private:
    std::unordered_map<std::string, FileInfo> kept_;
};

}  // namespace platform
