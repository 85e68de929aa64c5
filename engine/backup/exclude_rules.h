// A job's exclude rules: patterns with the meaning of a .gitignore file,
// matched case-sensitively against native paths, the last matching rule
// deciding. A pattern
// - without a "/" (other than a trailing one) matches a name at any depth;
// - beginning with "/" matches the whole native path ("/home/*/.cache/");
// - with a "/" elsewhere matches the path below the selection ("build/out");
// - ending in "/" matches directories only;
// - beginning with "!" re-includes what an earlier rule excluded.
// "*" and "?" match within one name, "[a-z]" and "[!a-z]" one character of a
// class, "**" as a whole name any number of directories, "\" the next
// character as it is. Nothing below an excluded directory is looked at, so a
// rule cannot re-include a name inside one. Read by one thread at a time.
#pragma once

#include <string>
#include <vector>

class ExcludeRules {
public:
    // Adds the rule `pattern`. False, with the reason in `error`, for a
    // pattern that is no rule: empty, a lone "!" or "/", an unclosed "[".
    bool Add(const std::string& pattern, std::string& error);
    bool Empty() const { return rules_.empty(); }

    // The text of the rule that leaves out the entry at native path
    // `absolute` ("/home/ann/app/node_modules"), which is `relative` below
    // the selection ("app/node_modules"; empty for the selection itself);
    // null when it is backed up.
    const std::string* ExcludingRule(const std::string& absolute, const std::string& relative,
                                     bool isDirectory) const;

    // The same for a stored path ("C:\home\ann\app\node_modules") walked
    // below the selection `selection` (a stored path too): what the run and
    // the window's tree both ask.
    const std::string* ExcludingStoredPath(const std::string& path, const std::string& selection,
                                           bool isDirectory) const;

private:
    struct Rule {
        std::string text;     // as written, for the log
        std::string pattern;  // without "!", the leading and the trailing "/"
        bool negated = false;
        bool directoryOnly = false;
        bool absolute = false;  // began with "/"
        bool anchored = false;  // held a "/" inside: matched below the selection
    };
    std::vector<Rule> rules_;
};

// Whether `pattern` matches all of `text`, with the wildcards above.
bool GlobMatches(const std::string& pattern, const std::string& text);

// Whether the first bytes of a file named CACHEDIR.TAG mark its directory as
// a cache: they begin with "Signature: 8a477f597d28d172789f06886806bc55".
bool IsCacheDirectoryTag(const std::string& firstBytes);
inline constexpr size_t kCacheDirectoryTagLength = 43;
