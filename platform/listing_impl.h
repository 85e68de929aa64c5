// Internal: what a DirectoryListing is made of, one kind per backend.
#pragma once

#include "platform/file_system.h"

namespace platform {

class DirectoryListing::Impl {
public:
    virtual ~Impl() = default;
    virtual bool Next(FileInfo& entry) = 0;
    int error = 0;
};

}  // namespace platform
