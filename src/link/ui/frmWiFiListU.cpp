/*
 * Builds and drives the module-list dialog: PrepareSearch shows a busy bar and the yellow waiting
 * text, then the search ends in one of three states: ShowSearchError or ShowNotFound, or FillList,
 * which fills the rows and widens the dialog through FitColumns. Each row keeps its connection
 * state and module kind in custom data roles on column 0, which SetItemState, ItemState and
 * ItemModule read and write. A double click on the selected row emits ModuleChosen with the module
 * rebuilt from the row's text. DvFormSR1 is called to restore the window position on show and save
 * it on hide.
 */
#include "frmWiFiListU.h"
#include "DvFormSR.h"
#include "LayoutScale.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QProgressBar>
#include <QStyle>
#include <QTreeWidget>

// The destructor clears this pointer only when it points at the dialog being destroyed.
TfrmWiFiList* frmWiFiList = nullptr;

namespace {
// Custom roles above Qt::UserRole: the state role holds 0 or 1, and the kind role holds "*" for an
// ESP module or an empty string otherwise.
constexpr int kStateRole = Qt::UserRole + 1;
constexpr int kKindRole = Qt::UserRole + 2;
// The columns (state, address, port, name, baud) and their widths as first shown; the last one
// takes the remaining width.
constexpr int kColumns = 5;
// Widths for the first four columns only; the fifth stretches to the remaining width. The
// constructor and FitColumns scale them by the dialog's font.
constexpr int kColumnWidth[kColumns - 1] = {22, 120, 60, 154};
// A module names itself: no column grows past this many average characters for it.
constexpr int kMaxColumnChars = 40;

// Captions break lines with "\r" or "\r\n"; a label breaks them at "\n".
QString labelText(QString caption)
{
    // "\r\n" must be replaced first, or each pair would become two line breaks; for example,
    // "WiFi\rNot found !" becomes "WiFi\nNot found !".
    return caption.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
}

QIcon stateImage(QColor fill)
{
    // A transparent background leaves only the 12 px circle with its dark outline, inset 2 px in
    // the 16 px image.
    QPixmap p(16, 16);
    p.fill(Qt::transparent);
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    g.setPen(QColor(0x40, 0x40, 0x40));
    g.setBrush(fill);
    g.drawEllipse(2, 2, 12, 12);
    return QIcon(p);
}
}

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
    // The client area is 434 x 192 at first at the design font (larger with a larger font); the
    // user may make it larger (FillList widens it to show every column whole).
    const TLayoutScale s(font());
    resize(s(QSize(434, 192)));
    // The minimum equals the first size, so the user can enlarge the dialog but never shrink it
    // below its design size.
    setMinimumSize(s(QSize(434, 192)));
    setAutoFillBackground(true);
    setStyleSheet(QStringLiteral("TfrmWiFiList { background: #FF80FF; }"));
    DvFormSR1 = new TDvFormSR(this);
    DvFormSR1->setObjectName(QStringLiteral("DvFormSR1"));

    Label1 = new QLabel(labelText(QStringLiteral("Searching for Wi-Fi networks \r      please, wait ...")), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setGeometry(s(8, 24, 418, 159));
    Label1->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    Label1->setWordWrap(true);
    QFont big;
    big.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans")});
    big.setPixelSize(s(29));
    Label1->setFont(big);
    Label1->setStyleSheet(QStringLiteral("color: #FFFF00;"));

    pbar = new QProgressBar(this);
    pbar->setObjectName(QStringLiteral("pbar"));
    // A 0..0 range makes the bar show a busy animation instead of a percentage.
    pbar->setRange(0, 0);
    pbar->setTextVisible(false);
    pbar->setGeometry(s(16, 144, 73, 33));
    pbar->hide();

    lbErrorSearchWiFi = new QLabel(QStringLiteral("ERROR"), this);
    lbErrorSearchWiFi->setObjectName(QStringLiteral("lbErrorSearchWiFi"));
    lbErrorSearchWiFi->setGeometry(s(5, 142, 424, 37));
    lbErrorSearchWiFi->setAlignment(Qt::AlignCenter);
    QFont err;
    err.setFamilies({QStringLiteral("Segoe UI"), QStringLiteral("DejaVu Sans")});
    err.setPixelSize(s(24));
    err.setBold(true);
    lbErrorSearchWiFi->setFont(err);
    lbErrorSearchWiFi->setStyleSheet(QStringLiteral("color: #FF0000;"));
    lbErrorSearchWiFi->hide();

    // Index 0 (grey) and 1 (green) match SetItemState's choice of state ? 1 : 0.
    ImageList1[0] = stateImage(QColor(0xC0, 0xC0, 0xC0));
    ImageList1[1] = stateImage(QColor(0x00, 0xC0, 0x00));

    ListView1 = new QTreeWidget(this);
    ListView1->setObjectName(QStringLiteral("ListView1"));
    ListView1->setRootIsDecorated(false);
    ListView1->setSelectionBehavior(QAbstractItemView::SelectRows);
    ListView1->setSelectionMode(QAbstractItemView::SingleSelection);
    ListView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListView1->setHeaderLabels({QString(), QStringLiteral("IP address"), QStringLiteral("Port"), QStringLiteral("Name"),
                                QStringLiteral("Baud")});
    ListView1->header()->setSectionsClickable(false);
    ListView1->header()->setStretchLastSection(true);
    for (int c = 0; c < kColumns - 1; ++c)
        ListView1->setColumnWidth(c, s(kColumnWidth[c]));
    // The Name and Baud headers are right-aligned to match the item alignment FillList sets.
    ListView1->headerItem()->setTextAlignment(3, Qt::AlignRight | Qt::AlignVCenter);
    ListView1->headerItem()->setTextAlignment(4, Qt::AlignRight | Qt::AlignVCenter);
    QFont mono;
    mono.setFamilies({QStringLiteral("Consolas"), QStringLiteral("DejaVu Sans Mono")});
    mono.setPixelSize(s(13));
    ListView1->setFont(mono);
    ListView1->setStyleSheet(QStringLiteral("QTreeWidget { background: #FFFFFF; gridline-color: #C0C0C0; }"));
    ListView1->hide();
    // The lambda ignores the clicked item; ListView1DblClick works from currentItem instead.
    connect(ListView1, &QTreeWidget::itemDoubleClicked, this, [this] { ListView1DblClick(); });
}

TfrmWiFiList::~TfrmWiFiList()
{
    DvFormSR1->DoFormDestroy();
    if (frmWiFiList == this)
        frmWiFiList = nullptr;
}

void TfrmWiFiList::showEvent(QShowEvent* e)
{
    DvFormSR1->RestorePos();
    QDialog::showEvent(e);
}

void TfrmWiFiList::hideEvent(QHideEvent* e)
{
    DvFormSR1->SavePos();
    QDialog::hideEvent(e);
}

void TfrmWiFiList::resizeEvent(QResizeEvent* e)
{
    QDialog::resizeEvent(e);
    // The 5 px margin is the same one PrepareSearch uses and FitColumns counts into its chrome.
    ListView1->setGeometry(rect().adjusted(5, 5, -5, -5));
}

void TfrmWiFiList::keyPressEvent(QKeyEvent* e)
{
    // Escape is handled here and not passed to QDialog: focus goes back to the parent window
    // before the dialog closes.
    if (e->key() == Qt::Key_Escape) {
        if (parentWidget())
            parentWidget()->activateWindow();
        close();
        return;
    }
    QDialog::keyPressEvent(e);
}

void TfrmWiFiList::SetItemState(QTreeWidgetItem* item, int state)
{
    item->setData(0, kStateRole, state);
    // Any nonzero state shows the green image, while the state role keeps the exact value passed.
    item->setIcon(0, ImageList1[state ? 1 : 0]);
    // The mark is a picture: its meaning in words for screen readers and for the pointer.
    QString words = QStringLiteral("connected");
    // The wording reads the kind role, so the kind must be set before this call, as FillList does.
    if (!state)
        words = item->data(0, kKindRole).toString() == QStringLiteral("*") ? QStringLiteral("ESP module")
                                                                            : QStringLiteral("generic module");
    item->setData(0, Qt::AccessibleTextRole, words);
    item->setToolTip(0, words);
}

QString TfrmWiFiList::ItemStateName(const QTreeWidgetItem* item)
{
    // Returns an empty string for an item that never went through SetItemState.
    return item->data(0, Qt::AccessibleTextRole).toString();
}

void TfrmWiFiList::FitColumns()
{
    QHeaderView* header = ListView1->header();
    // The cap is 40 average characters of the list's font; at an average of 7 px that is 280 px.
    const int cap = ListView1->fontMetrics().averageCharWidth() * kMaxColumnChars;
    int total = 0;
    for (int c = 0; c < kColumns; ++c) {
        // The first four columns never drop below their scaled design width; the last column has
        // no floor.
        const int first = c < kColumns - 1 ? TLayoutScale(font())(kColumnWidth[c]) : 0;
        // The cast reaches QAbstractItemView's public sizeHintForColumn, which still dispatches to
        // the tree view's version; the content hint or the header hint, whichever is wider, is
        // then capped.
        const int content = qMin(cap, qMax(static_cast<QAbstractItemView*>(ListView1)->sizeHintForColumn(c), header->sectionSizeHint(c)));
        const int w = qMax(first, content);
        // The last column too: stretching only widens it, so its own width is where it starts.
        ListView1->setColumnWidth(c, w);
        total += w;
    }
    // Wide enough for every column whole; the last one then takes what is left.
    // The list fills the dialog within 5 px margins (resizeEvent), inside its frame, beside room
    // for a vertical scroll bar.
    const int chrome = 2 * 5 + 2 * ListView1->frameWidth() + ListView1->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    // Only widens, never narrows: for example, a total of 420 plus chrome of 30 exceeds 434, so
    // the width becomes 450.
    if (width() < total + chrome)
        resize(total + chrome, height());
}

int TfrmWiFiList::ItemState(const QTreeWidgetItem* item)
{
    // An item whose state was never set reads as 0.
    return item->data(0, kStateRole).toInt();
}

TWIFIitem TfrmWiFiList::ItemModule(const QTreeWidgetItem* item)
{
    TWIFIitem m;
    m.IP = item->text(1);
    m.Port = item->text(2);
    m.Name = item->text(3);
    m.Baudrate = item->text(4);
    // isESP is true only for the "*" kind written by FillList.
    m.isESP = item->data(0, kKindRole).toString() == QStringLiteral("*");
    return m;
}

void TfrmWiFiList::DeselectAllIp()
{
    // Showing the list here makes it visible even when no search has filled it.
    ListView1->show();
    for (int i = 0; i < ListView1->topLevelItemCount(); ++i)
        SetItemState(ListView1->topLevelItem(i), 0);
}

void TfrmWiFiList::ZaznaczIP(const QString& remoteIP)
{
    for (int i = 0; i < ListView1->topLevelItemCount(); ++i) {
        QTreeWidgetItem* it = ListView1->topLevelItem(i);
        // Only the first matching row is marked; later rows with the same address keep their
        // state.
        if (it->text(1) == remoteIP) {
            SetItemState(it, 1);
            return;
        }
    }
}

void TfrmWiFiList::FillList(const TWIFIList& list, int count, bool linkUp, const QString& remoteIP)
{
    ListView1->clear();
    // The count is clamped to the list's size; a count of zero or less leaves the list empty.
    for (int i = 0; i < count && i < list.size(); ++i) {
        const TWIFIitem& m = list[i];
        auto* it = new QTreeWidgetItem(ListView1);
        it->setText(1, m.IP);
        it->setText(2, m.Port);
        it->setText(3, m.Name);
        it->setText(4, m.Baudrate);
        it->setTextAlignment(3, Qt::AlignRight | Qt::AlignVCenter);
        it->setTextAlignment(4, Qt::AlignRight | Qt::AlignVCenter);
        it->setData(0, kKindRole, m.isESP ? QStringLiteral("*") : QString());
        // A row is marked connected only when the link is up and its address string equals
        // remoteIP exactly.
        SetItemState(it, linkUp && m.IP == remoteIP ? 1 : 0);
    }
    ListView1->show();
    FitColumns();
}

void TfrmWiFiList::PrepareSearch()
{
    pbar->show();
    pbar->setEnabled(true);
    lbErrorSearchWiFi->hide();
    ListView1->hide();
    ListView1->setGeometry(rect().adjusted(5, 5, -5, -5));
    Label1->setStyleSheet(QStringLiteral("color: #FFFF00;"));
    // The "\r\n" becomes a single line break here.
    Label1->setText(labelText(QStringLiteral("Searching for Wi-Fi networks\r\nplease, wait ...")));
    show();
}

void TfrmWiFiList::ShowSearchError()
{
    pbar->setEnabled(false);
    pbar->hide();
    lbErrorSearchWiFi->show();
}

void TfrmWiFiList::ShowNotFound()
{
    Label1->setStyleSheet(QStringLiteral("color: #FF0000;"));
    // Only the label changes; the busy bar keeps whatever state it had.
    Label1->setText(labelText(QStringLiteral("WiFi\rNot found !")));
}

void TfrmWiFiList::SaveChoice(const QString& ipPort, const QString& name)
{
    // Stores both values under the keys "wifi_ip_port" and "wifi_name" through DvFormSR1.
    DvFormSR1->SaveRegINI(QStringLiteral("wifi_ip_port"), ipPort);
    DvFormSR1->SaveRegINI(QStringLiteral("wifi_name"), name);
}

void TfrmWiFiList::ListView1DblClick()
{
    QTreeWidgetItem* it = ListView1->currentItem();
    // Does nothing unless there is a current item that is also selected, so a double click on an
    // empty list emits nothing.
    if (ListView1->topLevelItemCount() == 0 || !it || !it->isSelected())
        return;
    emit ModuleChosen(ItemModule(it));
}
