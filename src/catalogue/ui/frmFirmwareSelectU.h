#pragma once
#include <QDialog>

class TDvFormSR;

// The firmware catalogue: the maker's published firmware versions, double click to prepare one.
class TfrmFirmwareSelect : public QDialog
{
    Q_OBJECT
public:
    explicit TfrmFirmwareSelect(QWidget* parent = nullptr);
    ~TfrmFirmwareSelect() override;

    TDvFormSR* DvFormSR1 = nullptr;

protected:
    void hideEvent(QHideEvent* e) override;
};

extern TfrmFirmwareSelect* frmFirmwareSelect;
