// keldra-tool restore CATALOG (--to DIR | --original) [--as-of TIME]
//                     [--overwrite] [--numeric-owner] SELECTION...
// The window's restore, run on the same engine with the program's log.
#include <cctype>
#include <cstdio>
#include <filesystem>

#include "engine/backup_engine.h"
#include "engine/set/catalog_reader.h"
#include "frame/log.h"
#include "platform/file_system.h"
#include "tool/job_lookup.h"
#include "tool/kept_set_choice.h"
#include "tool/local_time_text.h"
#include "tool/terminal_progress.h"
#include "tool/tool_commands.h"
#include "tool/tool_paths.h"

namespace {

struct RestoreRequest {
    std::string catalog;
    bool toOriginal = false;
    std::string targetDirectory;
    bool overwrite = false;
    bool numericOwner = false;
    platform::SystemTime cutOff{};
    bool asOf = false;  // a cut-off was given
    std::vector<std::string> selections;
};

bool IsShareRoot(const std::string& path) {
    return path.size() >= 2 && path[0] == '\\' && path[1] == '\\';
}

bool HasDriveLetter(const std::string& path) {
    return path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) &&
           path[1] == ':';
}

// The target as the window hands it over, one trailing separator removed. A
// relative native path is made absolute; stored paths (D:\R, \\SRV\SHR\R)
// are left for the platform to map.
std::string TargetDirectoryOf(const std::string& given) {
    std::string target = given;
    if (!IsShareRoot(target) && !HasDriveLetter(target) && target[0] != '/')
        target = std::filesystem::absolute(target).lexically_normal().string();
    if (target.size() > 1 && (target.back() == '/' || target.back() == '\\')) target.pop_back();
    return target;
}

// Every catalog path begins with a root, "X:" or "\\", so a selection
// without one would match nothing.
bool HasStoredRoot(const std::string& selection) {
    return IsShareRoot(selection) || HasDriveLetter(selection);
}

// Fills `request` from the arguments; an empty result, or the usage problem.
std::string ReadRequest(const Words& args, RestoreRequest& request) {
    ParsedArguments parsed;
    std::string error;
    const std::vector<OptionDefinition> options = {
        {"to", true},         {"original", false}, {"as-of", true},
        {"overwrite", false}, {"stored", false},   {"numeric-owner", false}};
    if (!ParseArguments(args, options, parsed, error)) return error;
    if (parsed.Has("to") == parsed.Has("original"))
        return "restore: give either --to DIR or --original";
    request.numericOwner = parsed.Has("numeric-owner");
    if (parsed.operands.empty()) return "restore: no catalog given";
    if (parsed.operands.size() < 2) return "restore: no selection given";
    request.catalog = CatalogNamed(parsed.operands[0]);
    for (auto word = parsed.operands.begin() + 1; word != parsed.operands.end(); ++word) {
        const std::string selection = SelectionFromTyped(*word);
        if (!HasStoredRoot(selection))
            return "restore: the selection \"" + *word +
                   "\" is no absolute path (/..., smb://SERVER/SHARE/..., C:\\... or "
                   "\\\\SERVER\\SHARE\\...)";
        request.selections.push_back(selection);
    }
    request.toOriginal = parsed.Has("original");
    if (!request.toOriginal) {
        if (parsed.values["to"].empty()) return "restore: --to needs a directory";
        request.targetDirectory = TargetDirectoryOf(parsed.values["to"]);
    }
    request.overwrite = parsed.Has("overwrite");
    // Without --as-of every file's newest version, even one modified later
    // than this machine's clock says it is now.
    request.cutOff = {9999, 12, 5, 31, 23, 59, 59, 0};
    if (parsed.Has("as-of") && !ParseLocalTimeText(parsed.values["as-of"], request.cutOff))
        return "restore: --as-of needs a local date \"YYYY-MM-DD\" or time \"YYYY-MM-DD HH:MM:SS\", not \"" +
               parsed.values["as-of"] + "\"";
    request.asOf = parsed.Has("as-of");
    return "";
}

}  // namespace

int RunRestoreCommand(const Words& args) {
    RestoreRequest request;
    const std::string problem = ReadRequest(args, request);
    if (!problem.empty()) return UsageError(problem);
    // A share is connected with its credentials only once the restore runs.
    if (!request.toOriginal && !IsShareRoot(request.targetDirectory) &&
        !platform::IsDirectory(request.targetDirectory))
        return Failure("restore: " + request.targetDirectory + " is not a directory");

    // The job's current set starts with its last full: a time before that
    // lies in a set the job kept.
    if (platform::FileTime moment = 0; request.asOf && platform::FileTimeFromSystemTime(request.cutOff, moment))
        request.catalog = CatalogAsOf(request.catalog, moment);
    {
        CatalogReader catalog;  // said here in plain words; the run would only log it
        if (!catalog.Open(request.catalog))
            return Failure("restore: " + CatalogOpenProblem(request.catalog, catalog.Error()));
    }

    BackupEngine engine(WriteLog);
    engine.SetCatalogPath(request.catalog);
    engine.SetRestoreParameters(request.toOriginal, request.overwrite, request.targetDirectory,
                                request.cutOff);
    engine.SetNumericOwners(request.numericOwner);
    for (const std::string& selection : request.selections)
        engine.RestoreSelections().Add(selection);
    TerminalProgress progress;
    ErrorLineSink status;
    engine.SetRestoreOutputs(&progress, &status);
    WriteLog("keldra-tool: restore from %s", request.catalog.c_str());
    const bool ran = engine.RestoreRun();
    engine.DisconnectShare();
    progress.Clear();
    const BackupEngine::RestoreCounts& counts = engine.LastRestoreCounts();
    if (!ran && !counts.stoppedBy.empty()) {
        std::printf("%d restored, %d skipped, %d failed, %d not reached\n", counts.restored, counts.skipped,
                    counts.failed, counts.notReached);
        return Failure("restore: stopped (" + counts.stoppedBy + "); see " + LogFilePath());
    }
    if (!ran) return Failure("restore: nothing restored; see " + LogFilePath());

    std::printf("%d restored, %d skipped, %d failed\n", counts.restored, counts.skipped,
                counts.failed);
    if (counts.unreadable > 0) return Failure("restore: " + CatalogDamagedText(counts.unreadable));
    if (counts.failed > 0)
        return Failure("restore: " + std::to_string(counts.failed) +
                       " files could not be restored; see " + LogFilePath());
    return kExitSuccess;
}
