#pragma once
// The firmware catalogue's dialog: the maker's published firmware versions, double click to
// prepare one. It only shows what TFirmwareCatalogue reports and hands it the double click.
#include <QDialog>
#include <QIcon>
#include <QList>

class QLabel;
class QProgressBar;
class QTreeWidget;
class TDvFormSR;
class TFirmwareCatalogue;
class TProgressLabel;
struct TFirmwareListRow;

class TfrmFirmwareSelect : public QDialog
{
    Q_OBJECT
public:
    explicit TfrmFirmwareSelect(QWidget* parent = nullptr);
    ~TfrmFirmwareSelect() override;

    // Shows this catalogue from now on (once).
    void Attach(TFirmwareCatalogue* catalogue);

    // Every row shows the normal image and the list is on show.
    void DeselectAllIp();
    // The row gets state image imgidx (0 prepared, 1 normal, 2 being fetched).
    void ZaznaczPozycje(int row, int imgidx);
    // The state image a row shows (-1: no such row); the images are ImageList1's.
    int RowStateImage(int row) const;
    void ListView1DblClick();

    TDvFormSR* DvFormSR1 = nullptr;
    QLabel* Label1 = nullptr;
    QProgressBar* pbar = nullptr;
    QLabel* lbErrorGetFWList = nullptr;
    TProgressLabel* lbDownloadProgress = nullptr; // percent and time left of a version's archive
    QTreeWidget* ListView1 = nullptr;
    QList<QIcon> ImageList1;

signals:
    // Hidden or closed: the catalogue is no longer in use.
    void Hidden();

protected:
    void hideEvent(QHideEvent* e) override;

private:
    void showRows(const QList<TFirmwareListRow>& rows);
    TFirmwareCatalogue* FCatalogue = nullptr;
};

extern TfrmFirmwareSelect* frmFirmwareSelect;
