// A temporary program directory for settings tests and a log function that
// keeps what it is given.
#pragma once

#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace config_testing {

// Sets KELDRA_HOME to a fresh directory and KELDRA_SCHEDULER to a dir:
// scheduler inside it for the object's lifetime.
class ProgramHome {
public:
    ProgramHome();
    ~ProgramHome();
    const std::string& path() const { return dir_.path(); }
    std::string TaskDirectory() const { return dir_ / "tasks"; }
    std::string SettingsText() const;
    void WriteSettings(const std::string& text) const;

private:
    testing_support::TempDir dir_;
};

// A LogFunction that appends each formatted line to CapturedLog().
void CaptureLog(const char* format, ...);
std::vector<std::string>& CapturedLog();

}  // namespace config_testing
