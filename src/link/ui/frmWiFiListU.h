#pragma once
#include <QDialog>

class TDvFormSR;

// The module list: modules found on the local network, double click to connect.
class TfrmWiFiList : public QDialog
{
    Q_OBJECT
public:
    explicit TfrmWiFiList(QWidget* parent = nullptr);
    ~TfrmWiFiList() override;

    TDvFormSR* DvFormSR1 = nullptr;

protected:
    void hideEvent(QHideEvent* e) override;
};

extern TfrmWiFiList* frmWiFiList;
