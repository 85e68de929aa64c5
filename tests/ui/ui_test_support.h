// Helpers of the window tests: private program, configuration and scheduler
// directories, ticking tree check boxes as a person would, and answering
// message boxes and dialogs.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

class QDialog;
class QTreeWidget;
class QTreeWidgetItem;

namespace uitest {

// Sets KELDRA_HOME, XDG_CONFIG_HOME and KELDRA_SCHEDULER=dir:... to fresh
// directories below one temporary directory, removed when this goes away.
class ProgramHome {
public:
    ProgramHome();
    std::string Home() const { return dir_ / "home"; }
    std::string Scheduler() const { return dir_ / "tasks"; }
    std::string Root() const { return dir_.path(); }

private:
    testing_support::TempDir dir_;
};

// Fixes the log directory, once per process, in a directory that lives as
// long as the process (the log writer keeps the first one it sees).
void FixLogDirectory();

// A click at the centre of the item's check indicator.
void ClickCheckBox(QTreeWidget* tree, QTreeWidgetItem* item);

// Answers every message box and dialog shown through the dialog helper,
// installing the window's own message-box handler. A message box is recorded
// as "caption|text" and answered with the next queued button ("Yes", "No",
// "OK"); another dialog is recorded by its title and given to the next queued
// function. With nothing queued the box or dialog is rejected.
class Answers {
public:
    Answers();
    ~Answers();
    void QueueButton(const QString& button) { buttons_ << button; }
    void QueueDialog(std::function<void(QDialog&)> answer) { dialogs_.push_back(std::move(answer)); }
    QStringList boxes;
    QStringList dialogs;

private:
    QStringList buttons_;
    std::vector<std::function<void(QDialog&)>> dialogs_;
};

}  // namespace uitest
