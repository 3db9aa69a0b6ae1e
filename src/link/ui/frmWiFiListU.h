#pragma once
// The module list: modules found on the local network, double click to connect.
#include <QDialog>
#include <QIcon>

#include "DvBootloadGlobalsU.h"

class QLabel;
class QProgressBar;
class QTreeWidget;
class QTreeWidgetItem;
class TDvFormSR;

class TfrmWiFiList : public QDialog
{
    Q_OBJECT
public:
    explicit TfrmWiFiList(QWidget* parent = nullptr);
    ~TfrmWiFiList() override;

    TDvFormSR* DvFormSR1 = nullptr;
    QLabel* Label1 = nullptr;
    QProgressBar* pbar = nullptr;
    QLabel* lbErrorSearchWiFi = nullptr;
    QTreeWidget* ListView1 = nullptr;
    QIcon ImageList1[2]; // 0 not connected, 1 connected

    // Every item's mark back to "not connected"; the list is shown.
    void DeselectAllIp();
    // Marks the first item whose address is remoteIP as connected.
    void ZaznaczIP(const QString& remoteIP);
    // The first count modules, the connected one marked; the list is shown.
    void FillList(const TWIFIList& list, int count, bool linkUp, const QString& remoteIP);
    // A search begins: busy picture, no error, no list, the yellow "please, wait" text; shown.
    void PrepareSearch();
    // The search failed: the busy picture goes, the error label shows.
    void ShowSearchError();
    // The search found nothing.
    void ShowNotFound();
    // Stores the module the user picked.
    void SaveChoice(const QString& ipPort, const QString& name);
    // The module an item stands for.
    static TWIFIitem ItemModule(const QTreeWidgetItem* item);
    // The state image an item shows (0 or 1).
    static int ItemState(const QTreeWidgetItem* item);
    // What its state image means, in words ("connected", "ESP module", "generic module").
    static QString ItemStateName(const QTreeWidgetItem* item);

    void ListView1DblClick();

signals:
    // The user picked a module (double click on a selected item).
    void ModuleChosen(const TWIFIitem& module);

protected:
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    void SetItemState(QTreeWidgetItem* item, int state);
    // Every column as wide as its longest value (within reason); the dialog widened to show them.
    void FitColumns();
};

extern TfrmWiFiList* frmWiFiList;
