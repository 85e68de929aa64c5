// Helpers shared by the tests: temporary directories, files, and running the
// real executable.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace testing_support {

// A fresh directory under $TMPDIR (or /tmp), removed with its contents when
// the object goes away.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

void WriteFile(const std::string& path, const std::string& contents);
std::string ReadFile(const std::string& path);
bool FileExists(const std::string& path);
// Overwrites `bytes.size()` bytes of a file at `offset`.
void Patch(const std::string& path, long offset, const std::string& bytes);
// The native 32-bit integer stored at `offset` of a file.
int32_t ReadI32At(const std::string& path, long offset);
// The lines, each followed by a line break: for showing a list in a failure.
std::string JoinedLines(const std::vector<std::string>& lines);
void MakeDirectories(const std::string& path);
void RemoveTree(const std::string& path);
// `size` bytes of words that compress, and of noise that does not; the same
// for the same seed.
std::string TextBytes(size_t size, unsigned seed);
std::string NoiseBytes(size_t size, unsigned seed);

struct ProcessResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs `argv` with the current environment plus `environment` (an empty
// value unsets the variable), standard input closed.
ProcessResult RunProcess(const std::vector<std::string>& argv,
                         const std::map<std::string, std::string>& environment = {},
                         const std::string& workingDirectory = "");

// A process started without waiting for it (standard input closed, its
// output collected in files): for tests that watch or signal a run. A process
// still running when this goes away is killed and reaped.
class BackgroundProcess {
public:
    BackgroundProcess(const std::vector<std::string>& argv,
                      const std::map<std::string, std::string>& environment = {});
    ~BackgroundProcess();
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;

    long Pid() const { return pid_; }
    bool Signal(int signal) const;
    // Waits up to `seconds` for the end: the exit code (128 + signal when
    // killed), or -1 when it still runs.
    int Wait(int seconds);
    bool Running();
    // What it wrote, once it has ended.
    std::string Out() const;
    std::string Err() const;

private:
    long pid_ = -1;
    int exitCode_ = -1;
    int outFd_ = -1;
    int errFd_ = -1;
};

// The keldra executable built with the tests.
std::string KeldraBinary();

}  // namespace testing_support
