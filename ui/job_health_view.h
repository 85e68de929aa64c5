// The General page's account of how safe the selected job is: its last run
// (how it ended, when, what it stored, what it left out and why), its last
// good run, and the marks that warn ("No good backup of 'Documents' since
// 12 December"), all from the job's health (engine/backup/job_health.h).
// User-interface thread only.
#pragma once

#include <QString>
#include <QWidget>

struct JobHealth;
class QLabel;

class JobHealthView : public QWidget {
    Q_OBJECT

public:
    explicit JobHealthView(QWidget* parent);

    void Show(const JobHealth& health);
    QLabel* LastRunLine() const { return lastRun_; }
    QLabel* LastGoodLine() const { return lastGood_; }
    // One mark a line, in red; hidden while the job is healthy.
    QLabel* MarksLine() const { return marks_; }

    // "Finished 21 December at 02:00: 12 files, 3.4 MB stored", "Failed
    // ...: <reason>", "Never". Items left out follow with why.
    static QString LastRunText(const JobHealth& health);
    // "21 December at 02:00: 12 files, 3.4 MB stored"; "None yet".
    static QString LastGoodText(const JobHealth& health);

private:
    QLabel* lastRun_;
    QLabel* lastGood_;
    QLabel* marks_;
};
