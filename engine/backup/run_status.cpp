/*
 * Turns a RunStatus into lines of name=value and back, and estimates from one how far a run is and
 * how long it will still take. The writer and the parser share no table of names, so a new field
 * has to be added to both or it is lost on reading. BackupRun reads the last run's file through
 * the parser when it begins, and that run's totals become the measure RunFraction and SecondsLeft
 * divide by.
 */
#include "engine/backup/run_status.h"

#include <cstdlib>
#include <sstream>

namespace {

std::string Printable(const std::string& text) {
    std::string out = text;
    // The cast below matters where char is signed: a UTF-8 byte such as 0xC3 would be negative
    // there, count as less than 0x20 and be replaced.
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    return out;
}

// Neither of these two fails: text without digits gives 0, and a number out of range gives the
// type's limit.
uint64_t Unsigned(const std::string& text) { return std::strtoull(text.c_str(), nullptr, 10); }
int64_t Signed(const std::string& text) { return std::strtoll(text.c_str(), nullptr, 10); }

}  // namespace

std::string FormatRunStatus(const RunStatus& s) {
    std::ostringstream out;
    // The state is written as it is, without Printable, so it must hold no line break.
    out << "State=" << s.state << "\n"
        << "Job=" << Printable(s.job) << "\n"
        << "Pid=" << s.pid << "\n"
        << "Started=" << s.started << "\n"
        << "Updated=" << s.updated << "\n"
        << "Source=" << Printable(s.source) << "\n"
        << "Current=" << Printable(s.current) << "\n"
        << "FilesSeen=" << s.filesSeen << "\n"
        << "BytesSeen=" << s.bytesSeen << "\n"
        << "FilesStored=" << s.filesStored << "\n"
        << "BytesStored=" << s.bytesStored << "\n"
        << "BytesCompressed=" << s.bytesCompressed << "\n"
        << "FilesSkipped=" << s.filesSkipped << "\n"
        << "BytesSkipped=" << s.bytesSkipped << "\n"
        << "FilesUnchanged=" << s.filesUnchanged << "\n"
        << "FilesExcluded=" << s.filesExcluded << "\n"
        << "BytesExcluded=" << s.bytesExcluded << "\n"
        << "PreviousFilesSeen=" << s.previousFilesSeen << "\n"
        << "PreviousBytesSeen=" << s.previousBytesSeen << "\n"
        << "PreviousSeconds=" << s.previousSeconds << "\n";
    if (!s.reason.empty()) out << "Reason=" << Printable(s.reason) << "\n";
    if (s.damagedSince != 0) out << "DamagedSince=" << s.damagedSince << "\n";
    // The total is for other readers of the file: the parser takes only the separate counts that
    // follow.
    out << "LeftOut=" << s.LeftOut() << "\n"
        << "LeftOutFiles=" << s.leftOutFiles << "\n"
        << "LeftOutDirectories=" << s.leftOutDirectories << "\n"
        << "LeftOutSelections=" << s.leftOutSelections << "\n"
        << "LeftOutShares=" << s.leftOutShares << "\n"
        << "LeftOutChanged=" << s.leftOutChanged << "\n";
    if (!s.leftOutText.empty()) out << "LeftOutText=" << Printable(s.leftOutText) << "\n";
    // A time of 0 stands for no good run so far, and then the two figures that belong to it are
    // left out too.
    if (s.lastGoodTime != 0)
        out << "LastGoodTime=" << s.lastGoodTime << "\n"
            << "LastGoodFiles=" << s.lastGoodFiles << "\n"
            << "LastGoodBytes=" << s.lastGoodBytes << "\n";
    return out.str();
}

bool ParseRunStatus(const std::string& text, RunStatus& s) {
    // Cleared first, so a field without a line keeps its default and nothing of the caller's old
    // values remains.
    s = RunStatus{};
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // Split at the first equals sign only: "Current=a=b" gives the name "Current" and the
        // value "a=b". Lines without one, and names not known below, are passed over; of a
        // repeated name the last value stays.
        const size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        const std::string name = line.substr(0, equals);
        const std::string value = line.substr(equals + 1);
        if (name == "State") s.state = value;
        else if (name == "Job") s.job = value;
        else if (name == "Pid") s.pid = static_cast<long>(Signed(value));
        else if (name == "Started") s.started = Signed(value);
        else if (name == "Updated") s.updated = Signed(value);
        else if (name == "Source") s.source = value;
        else if (name == "Current") s.current = value;
        else if (name == "FilesSeen") s.filesSeen = Unsigned(value);
        else if (name == "BytesSeen") s.bytesSeen = Unsigned(value);
        else if (name == "FilesStored") s.filesStored = Unsigned(value);
        else if (name == "BytesStored") s.bytesStored = Unsigned(value);
        else if (name == "BytesCompressed") s.bytesCompressed = Unsigned(value);
        else if (name == "FilesSkipped") s.filesSkipped = Unsigned(value);
        else if (name == "BytesSkipped") s.bytesSkipped = Unsigned(value);
        else if (name == "FilesUnchanged") s.filesUnchanged = Unsigned(value);
        else if (name == "FilesExcluded") s.filesExcluded = Unsigned(value);
        else if (name == "BytesExcluded") s.bytesExcluded = Unsigned(value);
        else if (name == "PreviousFilesSeen") s.previousFilesSeen = Unsigned(value);
        else if (name == "PreviousBytesSeen") s.previousBytesSeen = Unsigned(value);
        else if (name == "PreviousSeconds") s.previousSeconds = Signed(value);
        else if (name == "Reason") s.reason = value;
        else if (name == "DamagedSince") s.damagedSince = Signed(value);
        else if (name == "LeftOutFiles") s.leftOutFiles = Unsigned(value);
        else if (name == "LeftOutDirectories") s.leftOutDirectories = Unsigned(value);
        else if (name == "LeftOutSelections") s.leftOutSelections = Unsigned(value);
        else if (name == "LeftOutShares") s.leftOutShares = Unsigned(value);
        else if (name == "LeftOutChanged") s.leftOutChanged = Unsigned(value);
        else if (name == "LeftOutText") s.leftOutText = value;
        else if (name == "LastGoodTime") s.lastGoodTime = Signed(value);
        else if (name == "LastGoodFiles") s.lastGoodFiles = Unsigned(value);
        else if (name == "LastGoodBytes") s.lastGoodBytes = Unsigned(value);
    }
    // A text without a state is no status. `s` may be partly filled even then, so callers have to
    // look at the result first.
    return !s.state.empty();
}

// A run that finished but left something out is not good, so BackupRun keeps the figures of the
// good run before it.
bool IsGoodRun(const RunStatus& s) { return s.state == kRunFinished && s.LeftOut() == 0; }

void AddLeftOut(RunStatus& s, LeftOutKind kind, const std::string& text) {
    // Taken before the count goes up, so exactly the first kLeftOutTextItems items get their text
    // in; later ones are only counted, which bounds the length of the line.
    const size_t before = s.LeftOut();
    switch (kind) {
        case LeftOutKind::File: ++s.leftOutFiles; break;
        case LeftOutKind::Directory: ++s.leftOutDirectories; break;
        case LeftOutKind::Selection: ++s.leftOutSelections; break;
        case LeftOutKind::Share: ++s.leftOutShares; break;
        case LeftOutKind::Changed: ++s.leftOutChanged; break;
    }
    if (before >= kLeftOutTextItems) return;
    if (!s.leftOutText.empty()) s.leftOutText += "; ";
    s.leftOutText += text;
}

double RunFraction(const RunStatus& s) {
    // Below zero means unknown, when there is no earlier run to measure by. Bytes are preferred;
    // with no previous bytes but 40 previous files, 10 files seen give 0.25.
    double fraction = -1;
    if (s.previousBytesSeen > 0)
        fraction = static_cast<double>(s.bytesSeen) / static_cast<double>(s.previousBytesSeen);
    else if (s.previousFilesSeen > 0)
        fraction = static_cast<double>(s.filesSeen) / static_cast<double>(s.previousFilesSeen);
    if (fraction < 0) return -1;
    // A tree that grew since the last run: the bar waits near its end.
    if (s.state == kRunRunning && fraction > 0.99) fraction = 0.99;
    // Reached by runs no longer going on: 120 bytes seen against 100 before give 1.2, cut to 1.
    if (fraction > 1) fraction = 1;
    return fraction;
}

// `elapsed` is in seconds, and so is the result; -1 means that no estimate can be made.
int64_t SecondsLeft(const RunStatus& s, int64_t elapsed) {
    const double fraction = RunFraction(s);
    // This also keeps a fraction of 0 out of the division below.
    if (fraction <= 0 || elapsed <= 0) {
        // Nothing done yet: the last run's duration is the best guess.
        return fraction == 0 && s.previousSeconds > 0 ? s.previousSeconds : -1;
    }
    // Assumes the rest goes at the pace so far: 60 seconds for a quarter give 60 * 0.75 / 0.25 =
    // 180 left. Adding 0.5 makes the cast round to the nearest second, and a fraction of 1 gives
    // 0.
    return static_cast<int64_t>(static_cast<double>(elapsed) * (1 - fraction) / fraction + 0.5);
}
