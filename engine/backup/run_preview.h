// What a backup run of a job would take and what its exclude rules leave
// out, found by the run's own walk and rules without storing anything: the
// set is neither opened nor made, and no status or lock file is written.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

struct RunPreview {
    // Set by the caller: keep the stored path of every file taken; and a
    // flag (any thread) that ends the walk early when it turns true.
    bool listFiles = false;
    const std::atomic<bool>* stop = nullptr;
    // Whether the walk went through to its end.
    bool complete = false;

    // A directory left out with all it holds, or a file over the size limit.
    struct LeftOut {
        std::string path;    // native
        std::string reason;  // as the run logs it: "by rule 'node_modules/'"
        bool directory = false;
    };
    std::vector<LeftOut> leftOut;  // in walk order
    std::vector<std::string> paths;  // the files taken, when listFiles

    // Files, links and special files the walk takes: what a first run (or
    // a full) stores. An incremental stores the changed ones among them.
    uint64_t files = 0;
    uint64_t bytes = 0;
    uint64_t directories = 0;  // below the selections, each a row of its own
    // Files left out by a rule or the size limit (what lies below a
    // directory left out is never looked at, so it is not counted).
    uint64_t filesExcluded = 0;
    uint64_t bytesExcluded = 0;
};
