// GetFileInfo below a share root. Only a directory listing (ReaddirPlus2)
// gives the server's DOS attributes, so the information on
// one path comes from the listing of its directory: the same values the walk
// of a backup sees.
//
// Listing a directory costs a round trip per few hundred names, too much to
// pay for every file a restore checks. So a stat goes first (a missing file
// fails at once), and the last directory listed is kept for a few seconds:
// an entry is taken from it only while the fresh stat still agrees on its
// type, size and last-write time and this process has not changed the
// directory since.
#include "platform/share_file_info.h"

#include <chrono>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unordered_map>

#include "platform/ascii_text.h"
#include "platform/share_file_system.h"

namespace platform::share {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kListingLifetime = std::chrono::seconds(5);

FileTime FromTimespec(const timespec& t) { return FileTimeFromUnix(t.tv_sec, t.tv_nsec); }

// "/a/b" with runs of slashes made one and no slash at the end.
std::string NormalNative(const std::string& native) {
    std::string result = "/";
    for (const char c : native)
        if (c != '/' || result.back() != '/') result += c;
    if (result.size() > 1 && result.back() == '/') result.pop_back();
    return result;
}

// The last directory listed, by the connection that listed it. Guarded by
// SmbLock().
struct KeptListing {
    uint64_t connectionId = 0;
    std::string directoryUrl;
    Clock::time_point listedAt;
    std::unordered_map<std::string, FileInfo> entries;

    bool Holds(uint64_t id, const std::string& url) const {
        return connectionId == id && directoryUrl == url &&
               Clock::now() - listedAt < kListingLifetime;
    }
    const FileInfo* Find(const std::string& name) const {
        const auto exact = entries.find(name);
        if (exact != entries.end()) return &exact->second;
        // The server may fold case.
        for (const auto& [listedName, info] : entries)
            if (EqualAsciiNoCase(listedName, name)) return &info;
        return nullptr;
    }
};

KeptListing& Kept() {
    static auto* kept = new KeptListing();
    return *kept;
}

int ListInto(SMBCCTX* context, const std::string& directoryUrl, KeptListing& kept) {
    kept = KeptListing{};
    errno = 0;
    SMBCFILE* dir = smbc_getFunctionOpendir(context)(context, directoryUrl.c_str());
    if (!dir) return smb::LastSmbError();
    int result = 0;
    for (;;) {
        struct stat st {};
        errno = 0;
        const libsmb_file_info* entry = smbc_getFunctionReaddirPlus2(context)(context, dir, &st);
        if (!entry) {
            result = errno;
            break;
        }
        if (!entry->name || IsDotName(entry->name)) continue;
        FileInfo info;
        FillInfo(*entry, info);
        kept.entries.emplace(info.name, std::move(info));
    }
    smbc_getFunctionClosedir(context)(context, dir);
    if (result != 0) kept.entries.clear();
    return result;
}

bool Agrees(const FileInfo& listed, const struct stat& st) {
    const EntryType type = S_ISDIR(st.st_mode) ? EntryType::Directory : EntryType::File;
    return listed.type == type &&
           (type == EntryType::Directory || listed.size == static_cast<uint64_t>(st.st_size)) &&
           listed.lastWriteTime == FromTimespec(st.st_mtim);
}

// What stat alone can tell, for a name the listing does not show (a mangled
// short name, say).
void FillFromStat(const struct stat& st, const std::string& name, FileInfo& info) {
    const bool directory = S_ISDIR(st.st_mode);
    info.type = directory ? EntryType::Directory : EntryType::File;
    info.attributes = directory ? kAttributeDirectory : kAttributeArchive;
    info.creationTime = FromTimespec(st.st_ctim);
    info.lastAccessTime = FromTimespec(st.st_atim);
    info.lastWriteTime = FromTimespec(st.st_mtim);
    info.size = directory ? 0 : static_cast<uint64_t>(st.st_size);
    info.name = name;
}

}  // namespace

bool IsDotName(const char* name) {
    return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

void FillInfo(const libsmb_file_info& entry, FileInfo& info) {
    // Stored rows with this bit are links; a share gives no link texts.
    info.attributes = entry.attrs & ~kAttributeReparsePoint;
    info.type = (entry.attrs & kAttributeDirectory) ? EntryType::Directory : EntryType::File;
    // Not the birth time: for a file made on the server's own disk Samba has
    // none to give and reports min(access, write, change) instead, which
    // moves when the backup reads the file, so every changed file would be
    // stored twice. The change time stays put under reads on every server.
    info.creationTime = FromTimespec(entry.ctime_ts);
    info.lastAccessTime = FromTimespec(entry.atime_ts);
    info.lastWriteTime = FromTimespec(entry.mtime_ts);
    info.size = info.type == EntryType::Directory ? 0 : entry.size;
    info.name = entry.name ? entry.name : "";
}

void ForgetListingOf(const ResolvedPath& path) {
    const std::string native = NormalNative(path.native);
    const size_t slash = native.rfind('/');
    const std::string parent = slash == 0 ? "/" : native.substr(0, slash);
    if (Kept().directoryUrl == smb::ShareUrl(path.server, path.share, parent)) Kept() = KeptListing{};
}

int GetFileInfo(const ResolvedPath& path, FileInfo& info) {
    info = FileInfo{};
    auto lock = smb::SmbLock();
    int error = 0;
    std::shared_ptr<smb::Connection> connection =
        smb::ConnectionFor(path.server, path.share, error);
    SMBCCTX* context = connection ? connection->Context(error) : nullptr;
    if (!context) return error;

    const std::string native = NormalNative(path.native);
    const std::string url = smb::ShareUrl(path.server, path.share, native);
    struct stat st {};
    errno = 0;
    if (smbc_getFunctionStat(context)(context, url.c_str(), &st) != 0) return smb::LastSmbError();
    if (native == "/") {  // the share root has no directory to be listed in
        FillFromStat(st, "", info);
        return 0;
    }

    const size_t slash = native.rfind('/');
    const std::string name = native.substr(slash + 1);
    const std::string directoryUrl =
        smb::ShareUrl(path.server, path.share, slash == 0 ? "/" : native.substr(0, slash));
    KeptListing& kept = Kept();
    const FileInfo* listed = kept.Holds(connection->id(), directoryUrl) ? kept.Find(name) : nullptr;
    if (!listed || !Agrees(*listed, st)) {
        if (ListInto(context, directoryUrl, kept) == 0) {
            kept.connectionId = connection->id();
            kept.directoryUrl = directoryUrl;
            kept.listedAt = Clock::now();
        }
        listed = kept.Find(name);
    }
    if (listed) info = *listed;
    else FillFromStat(st, name, info);
    return 0;
}

}  // namespace platform::share
