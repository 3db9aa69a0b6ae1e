#include "frmFirmwareSelectU.h"
#include "DvFormSR.h"

TfrmFirmwareSelect* frmFirmwareSelect = nullptr;

TfrmFirmwareSelect::TfrmFirmwareSelect(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("frmFirmwareSelect"));
    setWindowTitle(QStringLiteral("Velmo WiFi Firmware select  (Double-click on the selected item)"));
    setModal(false);
    QFont base;
    base.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans")});
    base.setPointSize(8);
    setFont(base);
    setMinimumSize(570, 230);
    resize(570, 230);
    setAutoFillBackground(true);
    setStyleSheet(QStringLiteral("TfrmFirmwareSelect { background: #C4FF88; }"));
    DvFormSR1 = new TDvFormSR(this);
    DvFormSR1->setObjectName(QStringLiteral("DvFormSR1"));
}

TfrmFirmwareSelect::~TfrmFirmwareSelect()
{
    DvFormSR1->DoFormDestroy();
    if (frmFirmwareSelect == this)
        frmFirmwareSelect = nullptr;
}

void TfrmFirmwareSelect::hideEvent(QHideEvent* e)
{
    DvFormSR1->SavePos();
    QDialog::hideEvent(e);
}
