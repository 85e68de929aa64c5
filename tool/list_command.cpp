// keldra-tool list CATALOG [PREFIX] [--versions | --as-of TIME] [--stored]
#include <cinttypes>
#include <cstdio>
#include <limits>
#include <unordered_set>

#include "engine/set/catalog_reader.h"
#include "engine/set/deletion_entries.h"
#include "engine/set/link_text.h"
#include "engine/restore/version_choice.h"
#include "frame/text_utils.h"
#include "tool/job_lookup.h"
#include "tool/kept_set_choice.h"
#include "tool/local_time_text.h"
#include "tool/printable_text.h"
#include "tool/tool_commands.h"
#include "tool/tool_paths.h"

namespace {

// A directory's path ends in a separator, a link's in " -> " and its text.
void PrintRow(const std::string& catalogPath, const CatalogRecord& row, bool storedForm) {
    std::string name = PrintedPath(row.file, storedForm);
    if (IsDirectoryRow(row)) {
        name += storedForm || name.back() == '\\' ? "\\" : "/";
    } else if (IsLinkRow(row)) {
        std::string text, error;
        name += ReadLinkText(catalogPath, row, text, error) ? " -> " + text : " -> (" + error + ")";
    }
    std::printf("%s\t%" PRIu64 "\t%" PRIu64 "\t%s\t%d\n", PrintableText(name).c_str(), row.fileSize,
                row.compressedSize, LocalTimeText(row.modifyDate).c_str(), row.blobNumber);
}

}  // namespace

int RunListCommand(const Words& args) {
    ParsedArguments parsed;
    std::string error;
    if (!ParseArguments(args, {{"versions", false}, {"stored", false}, {"as-of", true}}, parsed, error))
        return UsageError(error);
    if (parsed.operands.empty()) return UsageError("list: no catalog given");
    if (parsed.operands.size() > 2) return UsageError("list: too many arguments");
    std::string path = CatalogNamed(parsed.operands[0]);
    const std::string prefix = parsed.operands.size() > 1 ? SelectionFromTyped(parsed.operands[1]) : "";

    const bool everyVersion = parsed.Has("versions");
    if (everyVersion && parsed.Has("as-of")) return UsageError("list: --as-of and --versions do not go together");
    // As of now by default: the newest version of each file that was not
    // deleted since, the one a restore without --as-of writes.
    uint64_t cutOff = std::numeric_limits<uint64_t>::max();
    if (parsed.Has("as-of")) {
        platform::SystemTime local{};
        platform::FileTime localCutOff = 0;
        if (!ParseLocalTimeText(parsed.values["as-of"], local) ||
            !platform::FileTimeFromSystemTime(local, localCutOff))
            return UsageError("list: --as-of needs a local time \"YYYY-MM-DD HH:MM:SS\", not \"" +
                              parsed.values["as-of"] + "\"");
        cutOff = platform::LocalFileTimeToUtc(localCutOff);
        path = CatalogAsOf(path, localCutOff);  // what a restore as of then reads
    }

    CatalogReader catalog;
    if (!catalog.Open(path))
        return Failure(CatalogOpenProblem(path, catalog.Error()));
    DeletionReader deletions;
    if (!deletions.Open(path))
        return Failure("cannot read the extra table beside " + path + " (" + deletions.Error() + ")");
    const bool storedForm = parsed.Has("stored");
    const auto print = [&](const CatalogRecord& row) { PrintRow(path, row, storedForm); };
    VersionChooser newest(prefix, cutOff, catalog.KeyLength(), print);
    newest.SetDeletions(&deletions);
    // With every version, a path's deletions follow its rows: "deleted" in
    // place of the blob file, when the run found it gone in place of the
    // modify time.
    std::unordered_set<std::string> deletionsShown;
    std::string previous;
    const auto printDeletions = [&](const std::string& file) {
        if (file.empty() || !deletionsShown.insert(file).second) return;
        for (const Deletion& deletion : deletions.Find(file))
            std::printf("%s\t0\t0\t%s\tdeleted\n", PrintableText(PrintedPath(file, storedForm)).c_str(),
                        LocalTimeText(deletion.changeDate).c_str());
    };
    CatalogRecord row;
    // Keys hold only a path's first characters, so rows under a long prefix
    // need not be contiguous: read on to the end.
    for (bool more = catalog.Seek(prefix, row); more; more = catalog.Next(row)) {
        if (!everyVersion) {
            newest.Offer(row);
        } else if (StartsWithNoCase(row.file, prefix)) {
            if (row.file != previous) printDeletions(previous);
            previous = row.file;
            print(row);
        }
    }
    printDeletions(previous);
    newest.Finish();
    if (catalog.Failed())
        return Failure("problem reading catalog " + path + " (" + catalog.Error() + "): the catalog is damaged");
    if (deletions.Failed())
        return Failure("problem reading the extra table beside " + path + " (" + deletions.Error() + ")");
    return kExitSuccess;
}
