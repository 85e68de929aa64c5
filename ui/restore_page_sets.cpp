// The restore page's choice among the sets of the open catalog's job.
#include <QDateTime>

#include <limits>

#include "engine/set/kept_set_list.h"
#include "platform/local_time.h"
#include "ui/restore_page.h"

namespace {

constexpr uint64_t kNow = std::numeric_limits<uint64_t>::max();

// A local FILETIME as the moment bar's local date and time, whole seconds.
QDateTime LocalDateTimeOf(uint64_t local) {
    const platform::SystemTime t = platform::SystemTimeFromFileTime(local);
    return QDateTime(QDate(t.year, t.month, t.day), QTime(t.hour, t.minute, t.second));
}

}  // namespace

void RestorePage::ListSets() {
    const std::string catalog = catalogPath_;
    const int generation = generation_;
    reads_.Run<std::vector<JobSet>>(
        this,
        [catalog] {
            std::string backupDirectory, jobName;
            if (!JobOfCatalog(catalog, backupDirectory, jobName)) return std::vector<JobSet>{};
            return JobSetsOf(backupDirectory, jobName);
        },
        [this, generation](std::vector<JobSet> sets) {
            if (generation != generation_) return;  // another catalog was opened meanwhile
            setBox_->SetSets(std::move(sets), catalogPath_);
            emit setsListed();
        });
}

void RestorePage::OnSetChosen(int index) {
    if (Restoring()) return;
    const JobSet& set = setBox_->Sets()[static_cast<size_t>(index)];
    // A kept set shows as it was at its last backup: as of now it would
    // still show what its last full left.
    moment_->SetMoment(index == 0 || !set.readable || set.span.rows == 0 ? QDateTime()
                                                                          : LocalDateTimeOf(set.span.lastStored));
    OpenCatalog(QString::fromLocal8Bit(set.catalogPath.c_str()));
}

void RestorePage::OnMomentChanged() {
    if (!catalogChosen_ || Restoring()) return;
    OpenCatalog(QString::fromLocal8Bit(CatalogAsOf(moment_->CutOffUtc()).c_str()));
}

std::string RestorePage::CatalogAsOf(uint64_t cutOffUtc) const {
    if (setBox_->IndexOf(catalogPath_) < 0) return catalogPath_;
    const int index = SetIndexAsOf(setBox_->Sets(), cutOffUtc == kNow ? kNow : platform::UtcFileTimeToLocal(cutOffUtc));
    return index < 0 ? catalogPath_ : setBox_->Sets()[static_cast<size_t>(index)].catalogPath;
}

std::string RestorePage::RestoreCatalogFor(const platform::SystemTime& cutOff) const {
    const int shown = setBox_->IndexOf(catalogPath_);
    platform::FileTime local = 0;
    if (shown < 0 || !platform::FileTimeFromSystemTime(cutOff, local)) return catalogPath_;
    // Only an older set: a later moment than the shown set's end keeps the
    // set the person chose.
    const int index = SetIndexAsOf(setBox_->Sets(), local);
    return index > shown ? setBox_->Sets()[static_cast<size_t>(index)].catalogPath : catalogPath_;
}
