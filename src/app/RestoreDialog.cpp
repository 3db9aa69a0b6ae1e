#include "RestoreDialog.h"

#include "DvMessageBox.h"

#include <QDialogButtonBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

TfrmRestoreBackup::TfrmRestoreBackup(const QString& folder, const QString& filter, QWidget* parent)
    : QDialog(parent)
    , FFilter(filter)
{
    setObjectName(QStringLiteral("frmRestoreBackup"));
    setWindowTitle(QStringLiteral("RESTORE Firmware BACKUP"));

    lbFolder = new QLabel(this);
    lbFolder->setObjectName(QStringLiteral("lbFolder"));
    lbFolder->setWordWrap(true);
    lbxBackups = new QListWidget(this);
    lbxBackups->setObjectName(QStringLiteral("lbxBackups"));
    lbxBackups->setMinimumSize(420, 180);
    lbRecord = new QLabel(this);
    lbRecord->setObjectName(QStringLiteral("lbRecord"));
    lbRecord->setWordWrap(true);
    lbRecord->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lbRecord->setMinimumHeight(lbRecord->fontMetrics().lineSpacing() * 4);

    btnOtherFile = new QPushButton(QStringLiteral("Other file..."), this);
    btnOtherFile->setObjectName(QStringLiteral("btnOtherFile"));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
    btnRestore = buttons->addButton(QStringLiteral("Restore"), QDialogButtonBox::AcceptRole);
    btnRestore->setObjectName(QStringLiteral("btnRestore"));
    buttons->addButton(btnOtherFile, QDialogButtonBox::ActionRole);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lbFolder);
    layout->addWidget(lbxBackups, 1);
    layout->addWidget(lbRecord);
    layout->addWidget(buttons);

    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(lbxBackups, &QListWidget::currentRowChanged, this, [this] { selectionChanged(); });
    connect(lbxBackups, &QListWidget::itemDoubleClicked, this, [this] { accept(); });
    connect(btnOtherFile, &QPushButton::clicked, this, [this] {
        const QString file = TDvMessageBox::OpenFileName(this, lbFolder->text(), FFilter);
        if (!file.isEmpty())
            ShowFolder(QFileInfo(file).absolutePath(), QFileInfo(file).absoluteFilePath());
    });
    ShowFolder(folder);
}

void TfrmRestoreBackup::ShowFolder(const QString& folder, const QString& selectPath)
{
    lbFolder->setText(folder);
    FEntries = ListBackups(folder);
    // A file picked by hand is listed even when its name does not end in ".bin".
    if (!selectPath.isEmpty()
        && std::none_of(FEntries.cbegin(), FEntries.cend(), [&](const TBackupListEntry& e) { return e.Path == selectPath; })) {
        TBackupListEntry e;
        e.Path = selectPath;
        e.Record = TBackupRecord::ReadFor(selectPath);
        e.When = QFileInfo(selectPath).lastModified();
        FEntries.prepend(e);
    }
    lbxBackups->clear();
    int select = FEntries.isEmpty() ? -1 : 0;
    for (int i = 0; i < FEntries.size(); ++i) {
        const TBackupListEntry& e = FEntries.at(i);
        lbxBackups->addItem(QFileInfo(e.Path).fileName() + QStringLiteral("   ")
                            + e.When.toString(QStringLiteral("yyyy-MM-dd HH:mm")));
        if (e.Path == selectPath)
            select = i;
    }
    lbxBackups->setCurrentRow(select);
    selectionChanged();
}

QString TfrmRestoreBackup::SelectedFile() const
{
    const int row = lbxBackups->currentRow();
    return row >= 0 && row < FEntries.size() ? FEntries.at(row).Path : QString();
}

void TfrmRestoreBackup::selectionChanged()
{
    const int row = lbxBackups->currentRow();
    btnRestore->setEnabled(row >= 0);
    if (row < 0 || row >= FEntries.size()) {
        lbRecord->setText(FEntries.isEmpty() ? QStringLiteral("No backups in this folder.") : QString());
        return;
    }
    const TBackupRecord::TReadResult& r = FEntries.at(row).Record;
    switch (r.State) {
    case TBackupRecord::TReadState::Valid: lbRecord->setText(r.Record.Summary()); break;
    case TBackupRecord::TReadState::Missing: lbRecord->setText(QStringLiteral("no record")); break;
    case TBackupRecord::TReadState::Broken: lbRecord->setText(r.Error); break;
    }
}

QString TfrmRestoreBackup::Choose(QWidget* parent, const QString& folder, const QString& filter)
{
    return TDvMessageBox::OpenFileWith(folder, filter, [&] {
        TfrmRestoreBackup dialog(folder, filter, parent);
        return dialog.exec() == QDialog::Accepted ? dialog.SelectedFile() : QString();
    });
}
