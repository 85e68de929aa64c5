#include "engine/restore/restore_places.h"

#include <algorithm>
#include <cerrno>

#include "engine/set/stored_path_parts.h"
#include "platform/file_system.h"
#include "platform/system_error.h"

bool StoredComponents(const std::string& file, std::string& root,
                      std::vector<std::string>& components, std::string& reason) {
    components.clear();
    std::string directoryPart, name;
    int depth = 0;
    if (!SplitStoredPath(file, root, directoryPart, name, depth) || name.empty()) {
        reason = "it is not the path of a stored file";
        return false;
    }
    const std::string rest = directoryPart.empty() ? name : directoryPart + "\\" + name;
    size_t start = 0;
    while (start <= rest.size()) {
        size_t end = rest.find('\\', start);
        if (end == std::string::npos) end = rest.size();
        const std::string component = rest.substr(start, end - start);
        start = end + 1;
        if (component.empty()) continue;
        if (component == "." || component == "..") {
            reason = "its path has a \".\" or \"..\" component";
            return false;
        }
        if (component.find('/') != std::string::npos ||
            component.find('\0') != std::string::npos) {
            reason = "a component of its path holds \"/\" or a NUL byte";
            return false;
        }
        components.push_back(component);
    }
    return true;
}

std::string RestorePlaces::DisplayOf(const std::string& start,
                                     const std::vector<std::string>& names, size_t count) {
    std::string path = start;
    const char separator = !start.empty() && start[0] == '/' ? '/' : '\\';
    for (size_t i = 0; i < count && i < names.size(); ++i) {
        if (path.empty() || path.back() != separator) path.push_back(separator);
        path += names[i];
    }
    return path;
}

namespace {

void MakeDirectoryPath(const std::string& path) {
    for (size_t at = path.find_first_of("\\/", 1); at != std::string::npos;
         at = path.find_first_of("\\/", at + 1))
        platform::MakeDirectory(path.substr(0, at));
    platform::MakeDirectory(path);
}

}  // namespace

void RestorePlaces::Reset(LogFunction log) {
    log_ = log;
    chain_.clear();
    chainFresh_.clear();
    chainNames_.clear();
    chainStart_.clear();
    directories_.clear();
    restoredLinks_.clear();
}

std::string RestorePlaces::KeyOf(const std::string& start, const std::vector<std::string>& names,
                                 size_t count) {
    // A NUL never occurs in a component, so the key is unambiguous.
    std::string key = start;
    for (size_t i = 0; i < count && i < names.size(); ++i) {
        key.push_back('\0');
        key += names[i];
    }
    return key;
}

void RestorePlaces::LogRefusal(const std::string& file, int error, const std::string& at,
                               platform::LinkRule rule) const {
    if (error == ELOOP && rule == platform::LinkRule::FollowNone)
        Log("Refused to restore %s: %s is a symbolic link (no link below the directory restored "
            "to is followed)",
            file.c_str(), at.c_str());
    else if (error == ELOOP)
        Log("Refused to restore %s: the symbolic link %s on its way belongs to another user",
            file.c_str(), at.c_str());
    else if (error == ENOTDIR)
        Log("Refused to restore %s: %s is not a directory", file.c_str(), at.c_str());
    else
        Log("Problem creating directory %s (%u, %s)", at.c_str(), error,
            platform::ErrorMessage(static_cast<uint32_t>(error)).c_str());
}

const platform::DirectoryHandle* RestorePlaces::Open(const TargetPath& target,
                                                     const std::vector<std::string>& directories,
                                                     bool create, const std::string& file) {
    if (chain_.empty() || chainStart_ != target.start) {
        chain_.clear();
        chainFresh_.clear();
        chainNames_.clear();
        chainStart_ = target.start;
        platform::DirectoryHandle start;
        int error = start.Open(target.start);
        if (error == ENOENT && create && target.rule == platform::LinkRule::FollowNone) {
            // The directory restored to is the person's own choice: made
            // when missing, through whatever links its path has.
            MakeDirectoryPath(target.start);
            error = start.Open(target.start);
        }
        if (error != 0) {
            chainStart_.clear();
            Log("Problem opening directory %s (%u, %s)", target.start.c_str(), error,
                platform::ErrorMessage(static_cast<uint32_t>(error)).c_str());
            return nullptr;
        }
        chain_.push_back(std::make_shared<platform::DirectoryHandle>(std::move(start)));
        chainFresh_.push_back(false);
    }
    size_t common = 0;
    while (common < chainNames_.size() && common < directories.size() &&
           chainNames_[common] == directories[common])
        ++common;
    chain_.resize(common + 1);
    chainFresh_.resize(common + 1);
    chainNames_.resize(common);
    for (size_t i = common; i < directories.size(); ++i) {
        platform::DirectoryHandle child;
        bool created = false;
        std::string failedAt;
        const int error = chain_.back()->OpenChild(directories[i], create, target.rule, child,
                                                   &created, &failedAt);
        if (error != 0) {
            LogRefusal(file, error, failedAt, target.rule);
            return nullptr;
        }
        bool fresh = created;
        if (created) {
            DirectoryNote& note = directories_[KeyOf(target.start, directories, i + 1)];
            note.start = target.start;
            note.components.assign(directories.begin(), directories.begin() + i + 1);
            note.rule = target.rule;
            note.created = true;
        } else if (chainFresh_.back()) {
            // Met again below a directory the run made: made by the run too.
            const auto found = directories_.find(KeyOf(target.start, directories, i + 1));
            fresh = found != directories_.end() && found->second.created;
        }
        chainFresh_.push_back(fresh && child.IsLocal());
        chain_.push_back(std::make_shared<platform::DirectoryHandle>(std::move(child)));
        chainNames_.push_back(directories[i]);
    }
    return chain_.back().get();
}


bool RestorePlaces::PassesThroughRestoredLink(const TargetPath& target, const std::string& file) {
    if (restoredLinks_.empty()) return false;
    // One key grown a name at a time: a deep path is looked up at every
    // level for every row of a set that holds links.
    std::string key = target.start;
    for (size_t count = 1; count <= target.directories.size(); ++count) {
        key.push_back('\0');
        key += target.directories[count - 1];
        if (restoredLinks_.count(key) == 0) continue;
        const std::string link = DisplayOf(target.start, target.directories, count);
        Log("Refused to restore %s: its path passes through %s, a symbolic link this restore "
            "made",
            file.c_str(), link.c_str());
        return true;
    }
    return false;
}

void RestorePlaces::NoteRestoredLink(const TargetPath& target) {
    std::vector<std::string> names = target.directories;
    names.push_back(target.name);
    restoredLinks_.insert(KeyOf(target.start, names, names.size()));
}

void RestorePlaces::NoteDirectoryRow(const TargetPath& target, unsigned mode, uint64_t lastAccess,
                                     uint64_t lastWrite) {
    std::vector<std::string> names = target.directories;
    names.push_back(target.name);
    DirectoryNote& note = directories_[KeyOf(target.start, names, names.size())];
    note.start = target.start;
    note.components = names;
    note.rule = target.rule;
    note.hasRow = true;
    note.mode = mode;
    note.lastAccess = lastAccess;
    note.lastWrite = lastWrite;
}

void RestorePlaces::FinishDirectory(const DirectoryNote& note, bool overwrite) {
    const bool setStored = note.hasRow && (note.created || overwrite);
    if (!setStored && !note.created) return;
    TargetPath target;
    target.start = note.start;
    target.rule = note.rule;
    const platform::DirectoryHandle* directory =
        Open(target, note.components, false,
             DisplayOf(note.start, note.components, note.components.size()));
    if (!directory) return;
    int error = 0;
    // A row without permission bits (stored from a share) leaves the mode
    // to the default, as no row does.
    if (setStored && note.mode != 0) error = directory->SetOwnMode(note.mode);
    else if (note.created) error = directory->SetOwnMode(platform::DefaultDirectoryMode());
    if (error == 0 && setStored) error = directory->SetOwnTimes(note.lastAccess, note.lastWrite);
    if (error != 0)
        Log("Problem setting the permissions or times of %s (%u, %s)", directory->Path().c_str(),
            error, platform::ErrorMessage(static_cast<uint32_t>(error)).c_str());
}

void RestorePlaces::Finish(bool overwrite) {
    std::vector<const DirectoryNote*> notes;
    for (const auto& entry : directories_) notes.push_back(&entry.second);
    // Deepest first: setting a directory's times must come after every
    // change inside it, and a read-only directory after what goes into it.
    std::stable_sort(notes.begin(), notes.end(), [](const DirectoryNote* a, const DirectoryNote* b) {
        return a->components.size() > b->components.size();
    });
    for (const DirectoryNote* note : notes) FinishDirectory(*note, overwrite);
    chain_.clear();
    chainFresh_.clear();
    chainNames_.clear();
    chainStart_.clear();
}
