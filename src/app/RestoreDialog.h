#pragma once
// The restore's file choice: the backups of a folder, newest first, and for the selected one what
// its record says (MAC, chip, date, size) or "no record", so the user sees what will be written
// before anything is. "Other file..." picks a file anywhere and lists its folder.
#include "BackupRecord.h"

#include <QDialog>
#include <QList>

class QLabel;
class QListWidget;
class QPushButton;

class TfrmRestoreBackup : public QDialog
{
    Q_OBJECT
public:
    TfrmRestoreBackup(const QString& folder, const QString& filter, QWidget* parent = nullptr);

    // Lists the backups of folder, selecting selectPath when it is one of them (else the newest).
    void ShowFolder(const QString& folder, const QString& selectPath = QString());
    // The selected backup's full path; empty when none is selected.
    QString SelectedFile() const;

    // Runs the dialog; the chosen path, empty on Cancel. The tests' file responder answers it.
    static QString Choose(QWidget* parent, const QString& folder, const QString& filter);

    QListWidget* lbxBackups = nullptr;
    QLabel* lbRecord = nullptr;
    QLabel* lbFolder = nullptr;
    QPushButton* btnOtherFile = nullptr;
    QPushButton* btnRestore = nullptr;

private:
    void selectionChanged();

    QString FFilter;
    QList<TBackupListEntry> FEntries;
};
