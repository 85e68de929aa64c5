/*
 * Helpers for tests that run the Qt interface unattended: temporary program directories, mouse
 * clicks on the check boxes of a tree, and prepared answers to dialogs. They work through
 * environment variables and process-wide handlers, so create ProgramHome and Answers before the
 * code that depends on them runs.
 */
#include "tests/ui/ui_test_support.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QStyleOptionViewItem>
#include <QTest>
#include <QTreeWidget>

#include <cstdlib>

#include "frame/log.h"
#include "platform/message_box.h"
#include "platform/program_paths.h"
#include "ui/dialog_helper.h"

namespace uitest {

ProgramHome::ProgramHome() {
    // Comes first, so that the log directory is not looked up under this object's short-lived
    // home.
    FixLogDirectory();
    testing_support::MakeDirectories(Home());
    testing_support::MakeDirectories(Scheduler());
    testing_support::MakeDirectories(dir_ / "config");
    setenv("KELDRA_HOME", Home().c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    setenv("KELDRA_SCHEDULER", ("dir:" + Scheduler()).c_str(), 1);
}

void FixLogDirectory() {
    // The static initializer runs once per process. It calls LogDirectory while KELDRA_HOME names
    // the lasting directory, then restores the variable; an empty value counts as unset.
    static testing_support::TempDir* logHome = [] {
        auto* dir = new testing_support::TempDir;  // lives until the process ends
        const std::string saved = platform::EnvironmentValue("KELDRA_HOME");
        setenv("KELDRA_HOME", dir->path().c_str(), 1);
        LogDirectory();
        if (saved.empty()) unsetenv("KELDRA_HOME");
        else setenv("KELDRA_HOME", saved.c_str(), 1);
        return dir;
    }();
    (void)logHome;
}

void ClickCheckBox(QTreeWidget* tree, QTreeWidgetItem* item) {
    // The item must be in view, or its rectangle would lie outside the viewport that gets the
    // click.
    tree->scrollToItem(item);
    QStyleOptionViewItem option;
    option.initFrom(tree->viewport());
    option.rect = tree->visualItemRect(item);
    option.features = QStyleOptionViewItem::HasCheckIndicator |
                      QStyleOptionViewItem::HasDecoration | QStyleOptionViewItem::HasDisplay;
    option.decorationSize = tree->iconSize();
    const QRect box = tree->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator,
                                                    &option, tree);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, box.center());
}

Answers::Answers() {
    platform::SetMessageBoxHandler(ui::ShowQtMessageBox);
    // The handler captures this, so the object must stay in place until its destructor clears the
    // handler.
    ui::SetDialogAnswerer([this](QDialog& dialog) {
        auto* box = qobject_cast<QMessageBox*>(&dialog);
        if (!box) {
            dialogs << dialog.windowTitle();
            if (dialogs_.empty()) {
                dialog.reject();
                return;
            }
            auto answer = std::move(dialogs_.front());
            // Removed before it runs, because an answer may open another dialog and re-enter this
            // handler.
            dialogs_.erase(dialogs_.begin());
            answer(dialog);
            return;
        }
        boxes << box->windowTitle() + "|" + box->text();
        const QString wanted = buttons_.isEmpty() ? QString() : buttons_.takeFirst();
        for (QAbstractButton* button : box->buttons()) {
            // Button texts can contain "&" for the shortcut key, so it is stripped before
            // comparing.
            if (button->text().remove('&').compare(wanted, Qt::CaseInsensitive) == 0) {
                button->click();
                return;
            }
        }
        // Reached when no answer is left or no button matches, so the box still closes.
        box->reject();
    });
}

Answers::~Answers() {
    ui::SetDialogAnswerer({});
    platform::SetMessageBoxHandler({});
}

}  // namespace uitest
