#include "frmWiFiListU.h"
#include "DvFormSR.h"

TfrmWiFiList* frmWiFiList = nullptr;

TfrmWiFiList::TfrmWiFiList(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("frmWiFiList"));
    setWindowTitle(QStringLiteral("WIFI List"));
    setModal(false);
    QFont base;
    base.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans")});
    base.setPointSize(8);
    setFont(base);
    // Fixed width, at least 230 high; the client area is 434 x 192.
    resize(434, 192);
    setFixedWidth(434);
    setMinimumHeight(192);
    setAutoFillBackground(true);
    setStyleSheet(QStringLiteral("TfrmWiFiList { background: #FF80FF; }"));
    DvFormSR1 = new TDvFormSR(this);
    DvFormSR1->setObjectName(QStringLiteral("DvFormSR1"));
}

TfrmWiFiList::~TfrmWiFiList()
{
    DvFormSR1->DoFormDestroy();
    if (frmWiFiList == this)
        frmWiFiList = nullptr;
}

void TfrmWiFiList::hideEvent(QHideEvent* e)
{
    DvFormSR1->SavePos();
    QDialog::hideEvent(e);
}
