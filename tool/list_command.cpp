// keldra-tool list CATALOG [PREFIX] [--versions] [--stored]
#include <cinttypes>
#include <cstdio>
#include <limits>

#include "engine/set/catalog_reader.h"
#include "engine/set/link_text.h"
#include "engine/restore/version_choice.h"
#include "frame/text_utils.h"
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
    if (!ParseArguments(args, {{"versions", false}, {"stored", false}}, parsed, error)) return UsageError(error);
    if (parsed.operands.empty()) return UsageError("list: no catalog given");
    if (parsed.operands.size() > 2) return UsageError("list: too many arguments");
    const std::string& path = parsed.operands[0];
    const std::string prefix = parsed.operands.size() > 1 ? SelectionFromTyped(parsed.operands[1]) : "";

    CatalogReader catalog;
    if (!catalog.Open(path))
        return Failure(CatalogOpenProblem(path, catalog.Error()));
    const bool everyVersion = parsed.Has("versions");
    // The newest version of a file is the one a restore as of now writes.
    const bool storedForm = parsed.Has("stored");
    const auto print = [&](const CatalogRecord& row) { PrintRow(path, row, storedForm); };
    VersionChooser newest(prefix, std::numeric_limits<uint64_t>::max(), catalog.KeyLength(), print);
    CatalogRecord row;
    // Keys hold only a path's first characters, so rows under a long prefix
    // need not be contiguous: read on to the end.
    for (bool more = catalog.Seek(prefix, row); more; more = catalog.Next(row)) {
        if (!everyVersion)
            newest.Offer(row);
        else if (StartsWithNoCase(row.file, prefix))
            print(row);
    }
    newest.Finish();
    if (catalog.Failed())
        return Failure("problem reading catalog " + path + " (" + catalog.Error() + "): the catalog is damaged");
    return kExitSuccess;
}
