#include "ui/general_page.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>

#include "config/settings_file.h"
#include "ui/job_host.h"
#include "ui/pictures.h"

namespace {
constexpr int kMaxNameLength = 259;
constexpr int kJobIndexRole = Qt::UserRole;
}  // namespace

GeneralPage::GeneralPage(JobHost& host, QListWidget* jobList, QWidget* parent)
    : QWidget(parent), host_(host), jobList_(jobList), name_(new QLineEdit(this)) {
    name_->setMaxLength(kMaxNameLength);
    auto* picture = new QLabel(this);
    picture->setPixmap(InfoPicture());
    auto* hint = new QLabel(
        QStringLiteral("Rename your backup job by selecting and overtyping the name in the text "
                       "box above."),
        this);
    hint->setWordWrap(true);

    auto* layout = new QGridLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Name:"), this), 0, 0);
    layout->addWidget(name_, 0, 1, 1, 2);
    layout->addWidget(picture, 1, 1, Qt::AlignTop);
    layout->addWidget(hint, 1, 2);
    layout->setColumnStretch(2, 1);
    layout->setRowStretch(2, 1);

    connect(name_, &QLineEdit::textChanged, this, &GeneralPage::OnNameChanged);
}

void GeneralPage::ShowJobName(const QString& name) { name_->setText(name); }

void GeneralPage::OnNameChanged(const QString& text) {
    const QList<QListWidgetItem*> selected = jobList_->selectedItems();
    if (selected.isEmpty()) return;
    QListWidgetItem* item = selected.first();
    if (item->text() == text) return;  // compared with case
    const int index = item->data(kJobIndexRole).toInt();
    SettingsFile& settings = host_.Settings();
    // The model refuses a name the file cannot keep (an empty one would drop
    // the job on the next load); the list then keeps the last name it took.
    if (!settings.RenameJob(index, text.toLocal8Bit().toStdString())) return;
    item->setText(text);
    settings.modified = true;
}
