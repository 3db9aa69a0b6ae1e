/*
 * Non-modal dialog that shows what a TFirmwareCatalogue reports: a busy label and bar while the
 * list loads, an error label when loading fails, and the version list once it is shown. Attach
 * connects the catalogue's signals to handlers that switch these widgets and fill the list. Each
 * row's state image is stored both as an icon and as an index under kStateRole. A double click
 * hands the selected row index back to the catalogue. A hide that the program itself causes emits
 * Hidden.
 */
#include "frmFirmwareSelectU.h"

#include "DvFormSR.h"
#include "FirmwareCatalogue.h"
#include "LayoutScale.h"
#include "ProgressLabel.h"

#include <QGridLayout>
#include <QHideEvent>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QProgressBar>
#include <QTreeWidget>

TfrmFirmwareSelect* frmFirmwareSelect = nullptr;

namespace {

// The state image index is kept beside the icon because an icon cannot be read back as an index;
// RowStateImage reads this role.
constexpr int kStateRole = Qt::UserRole + 1;

// Draws a 16×16 icon: an anti-aliased filled circle on a transparent background, outlined in a
// darker shade of the same colour.
QIcon stateIcon(QColor colour)
{
    QPixmap p(16, 16);
    p.fill(Qt::transparent);
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    g.setBrush(colour);
    g.setPen(colour.darker(150));
    g.drawEllipse(2, 2, 12, 12);
    return QIcon(p);
}

} // namespace

TfrmFirmwareSelect::TfrmFirmwareSelect(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("frmFirmwareSelect"));
    setWindowTitle(QStringLiteral("Velmo WiFi Firmware select  (Double-click on the selected item)"));
    setModal(false);
    // The base font is set before TLayoutScale is built, so every scaled size below derives from
    // this font.
    QFont base;
    base.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans")});
    base.setPointSize(8);
    setFont(base);
    // Sizes are for the design font; a larger desktop font makes them grow alike.
    const TLayoutScale s(font());
    setMinimumSize(s(QSize(570, 230)));
    resize(s(QSize(570, 230)));
    setAutoFillBackground(true);
    setStyleSheet(QStringLiteral("TfrmFirmwareSelect { background: #C4FF88; }"));
    DvFormSR1 = new TDvFormSR(this);
    DvFormSR1->setObjectName(QStringLiteral("DvFormSR1"));

    // The list position is the image index: 0 green, 1 grey, 2 amber. It must match the indices
    // the catalogue sends and the kImageNormal constant used below.
    ImageList1 = {stateIcon(QColor(0x00, 0xC0, 0x00)), stateIcon(QColor(0xC0, 0xC0, 0xC0)), stateIcon(QColor(0xFF, 0xC0, 0x00))};

    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(4, 4, 4, 4);
    Label1 = new QLabel(QStringLiteral("Searching the web \n      please wait ..."), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    QFont big;
    big.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans")});
    big.setPixelSize(s(37));
    Label1->setFont(big);
    Label1->setStyleSheet(QStringLiteral("color: #0080FF;"));
    Label1->setAlignment(Qt::AlignCenter);
    Label1->setWordWrap(true);
    pbar = new QProgressBar(this);
    pbar->setObjectName(QStringLiteral("pbar"));
    pbar->setRange(0, 0); // busy
    pbar->setTextVisible(false);
    pbar->setFixedHeight(s(10));
    lbErrorGetFWList = new QLabel(QStringLiteral("ERROR"), this);
    lbErrorGetFWList->setObjectName(QStringLiteral("lbErrorGetFWList"));
    lbErrorGetFWList->setStyleSheet(QStringLiteral("color: #FF0000; font-weight: bold;"));
    lbErrorGetFWList->setAlignment(Qt::AlignCenter);
    lbErrorGetFWList->hide();
    lbDownloadProgress = new TProgressLabel(this);
    lbDownloadProgress->setObjectName(QStringLiteral("lbDownloadProgress"));
    lbDownloadProgress->setAlignment(Qt::AlignCenter);

    ListView1 = new QTreeWidget(this);
    ListView1->setObjectName(QStringLiteral("ListView1"));
    ListView1->setRootIsDecorated(false);
    ListView1->setSelectionMode(QAbstractItemView::SingleSelection);
    ListView1->setSelectionBehavior(QAbstractItemView::SelectRows);
    ListView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListView1->setSortingEnabled(false);
    // The grid lines come from the item rule; once items have a rule the style no longer paints the
    // selection from the palette, so every state names both its colours here.
    ListView1->setStyleSheet(QStringLiteral(
        "QTreeWidget { background: #FFFFFF; color: #000000; }"
        "QTreeWidget::item { border-right: 1px solid #D0D0D0; border-bottom: 1px solid #D0D0D0;"
        " background: #FFFFFF; color: #000000; }"
        "QTreeWidget::item:hover { background: #E5F3FF; color: #000000; }"
        "QTreeWidget::item:selected { background: #00478A; color: #FFFFFF; }"
        "QTreeWidget::item:selected:!active { background: #CCCCCC; color: #000000; }"));
    QFont mono;
    mono.setFamilies({QStringLiteral("Consolas"), QStringLiteral("DejaVu Sans Mono")});
    mono.setPointSize(9);
    ListView1->setFont(mono);
    ListView1->setHeaderLabels({QString(), QStringLiteral("Date Time"), QStringLiteral("Ver"), QStringLiteral("Description"),
                                QStringLiteral("IoT")});
    QHeaderView* h = ListView1->header();
    h->setSectionsClickable(false);
    h->setStretchLastSection(false);
    h->setSectionResizeMode(3, QHeaderView::Stretch);
    ListView1->setColumnWidth(0, s(22));
    ListView1->setColumnWidth(1, s(150));
    ListView1->setColumnWidth(2, s(60));
    ListView1->setColumnWidth(4, s(56));
    ListView1->headerItem()->setTextAlignment(1, Qt::AlignCenter);
    for (int c : {2, 3, 4})
        ListView1->headerItem()->setTextAlignment(c, Qt::AlignRight | Qt::AlignVCenter);
    ListView1->hide();

    grid->addWidget(Label1, 0, 0);
    grid->addWidget(lbErrorGetFWList, 1, 0);
    grid->addWidget(pbar, 2, 0);
    // The list shares rows 0–2 with the busy label, the error label and the bar; the state handler
    // shows one group or the other.
    grid->addWidget(ListView1, 0, 0, 3, 1); // fills the dialog once loaded
    grid->addWidget(lbDownloadProgress, 3, 0); // below the list while a version's archive comes
    connect(ListView1, &QTreeWidget::itemDoubleClicked, this, [this] { ListView1DblClick(); });
}

TfrmFirmwareSelect::~TfrmFirmwareSelect()
{
    DvFormSR1->DoFormDestroy();
    // The global is cleared only when it points at this dialog, so it never dangles after
    // deletion.
    if (frmFirmwareSelect == this)
        frmFirmwareSelect = nullptr;
}

void TfrmFirmwareSelect::Attach(TFirmwareCatalogue* catalogue)
{
    // Only the first catalogue is kept; any later call is ignored, even with a different
    // catalogue.
    if (FCatalogue)
        return;
    FCatalogue = catalogue;
    TFirmwareCatalogue* c = catalogue;
    connect(c, &TFirmwareCatalogue::ListStateChanged, this, [this](TCatalogueListState state) {
        // Only the widgets each state names are touched. Failed and Shown leave Label1 as it was,
        // and Off hides only the list.
        switch (state) {
        case TCatalogueListState::Off:
            ListView1->hide();
            break;
        case TCatalogueListState::Loading:
            ListView1->hide();
            lbErrorGetFWList->hide();
            Label1->show();
            pbar->setEnabled(true);
            pbar->show();
            break;
        case TCatalogueListState::Failed:
            pbar->hide();
            pbar->setEnabled(false);
            lbErrorGetFWList->show();
            break;
        case TCatalogueListState::Shown:
            lbErrorGetFWList->hide();
            pbar->hide();
            ListView1->show();
            break;
        }
    });
    connect(c, &TFirmwareCatalogue::RowsChanged, this, &TfrmFirmwareSelect::showRows);
    connect(c, &TFirmwareCatalogue::RowImagesReset, this, &TfrmFirmwareSelect::DeselectAllIp);
    connect(c, &TFirmwareCatalogue::RowImageChanged, this, &TfrmFirmwareSelect::ZaznaczPozycje);
    connect(c, &TFirmwareCatalogue::CaptionChanged, this, &QWidget::setWindowTitle);
    connect(c, &TFirmwareCatalogue::ArchiveProgress, this, [this](qint64 received, qint64 total) {
        if (total <= 0)
            return; // without a size there is no percent to show
        // The label is started on the first report that gives a size. The total is set again on
        // every report, in case it changes during the fetch.
        if (!lbDownloadProgress->Running())
            lbDownloadProgress->Start(total);
        lbDownloadProgress->SetTotal(total);
        lbDownloadProgress->Advance(received);
    });
    connect(c, &TFirmwareCatalogue::BusyChanged, this, [this](bool busy) {
        if (!busy)
            lbDownloadProgress->Finish();
    });
    connect(c, &TFirmwareCatalogue::DecodingChanged, this, [this](bool decoding) {
        pbar->setEnabled(decoding);
        pbar->setVisible(decoding);
    });
}

void TfrmFirmwareSelect::showRows(const QList<TFirmwareListRow>& rows)
{
    // Rows are rebuilt from scratch and added in one batch. Row i is rows[i], and ZaznaczPozycje
    // and Choose both rely on that index.
    ListView1->clear();
    QList<QTreeWidgetItem*> items;
    items.reserve(rows.size());
    for (const TFirmwareListRow& r : rows) {
        auto* item = new QTreeWidgetItem({QString(), r.DateTime, r.Ver, r.Description, r.IoT});
        item->setTextAlignment(1, Qt::AlignCenter);
        for (int c : {2, 3, 4})
            item->setTextAlignment(c, Qt::AlignRight | Qt::AlignVCenter);
        item->setIcon(0, ImageList1.at(TFirmwareCatalogue::kImageNormal));
        item->setData(0, kStateRole, TFirmwareCatalogue::kImageNormal);
        items << item;
    }
    ListView1->addTopLevelItems(items);
}

void TfrmFirmwareSelect::DeselectAllIp()
{
    // Every row goes through ZaznaczPozycje, so its icon and its stored index stay in step.
    for (int i = 0; i < ListView1->topLevelItemCount(); ++i)
        ZaznaczPozycje(i, TFirmwareCatalogue::kImageNormal);
    ListView1->show();
}

void TfrmFirmwareSelect::ZaznaczPozycje(int row, int imgidx)
{
    QTreeWidgetItem* item = ListView1->topLevelItem(row);
    // An unknown row or an image index outside ImageList1 is ignored rather than failing.
    if (!item || imgidx < 0 || imgidx >= ImageList1.size())
        return;
    item->setIcon(0, ImageList1.at(imgidx));
    item->setData(0, kStateRole, imgidx);
}

int TfrmFirmwareSelect::RowStateImage(int row) const
{
    const QTreeWidgetItem* item = ListView1->topLevelItem(row);
    return item ? item->data(0, kStateRole).toInt() : -1;
}

void TfrmFirmwareSelect::ListView1DblClick()
{
    if (!FCatalogue)
        return;
    QTreeWidgetItem* item = ListView1->currentItem();
    // The current item can exist without being selected, for example after the selection was
    // cleared. In that case the catalogue receives -1.
    const int row = item && item->isSelected() ? ListView1->indexOfTopLevelItem(item) : -1;
    FCatalogue->Choose(row);
}

void TfrmFirmwareSelect::hideEvent(QHideEvent* e)
{
    // The position is saved before the base handler runs, on every hide, whether spontaneous or
    // not.
    DvFormSR1->SavePos();
    QDialog::hideEvent(e);
    // A hide that comes from the window system (the program minimized) is not the user's.
    if (!e->spontaneous())
        emit Hidden();
}
