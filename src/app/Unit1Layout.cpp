// The main window's controls: where each one sits, its caption and its look. Nothing here decides
// anything; the pages' controllers are wired in the other Unit1 files.
#include "Unit1.h"
#include "Unit1Build.h"

#include "DvGauge.h"
#include "LogConsole.h"
#include "LayoutScale.h"
#include "PortComboBox.h"
#include "ProgressLabel.h"
#include "StatusBarPanel.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

using namespace Unit1Build;

namespace {

QPushButton* button(QWidget* parent, const char* name, const QString& caption, const QRect& geo)
{
    // Each helper parents the new widget to parent, passes it through named() under the given
    // name, and places it at a rectangle the caller has already run through FScale.
    auto* b = named(new QPushButton(caption, parent), name);
    b->setGeometry(geo);
    return b;
}

QLabel* label(QWidget* parent, const char* name, const QString& caption, QRect geo)
{
    auto* l = named(new QLabel(caption, parent), name);
    l->setGeometry(geo);
    return l;
}

// Unlike the other helpers it skips named(), so these fixed captions get no name and no member;
// nothing can look them up by name.
QLabel* caption(QWidget* parent, const QString& text, QRect geo)
{
    auto* l = new QLabel(text, parent);
    l->setGeometry(geo);
    return l;
}

QLineEdit* edit(QWidget* parent, const char* name, const QString& text, QRect geo)
{
    auto* e = named(new QLineEdit(text, parent), name);
    e->setGeometry(geo);
    return e;
}

QCheckBox* checkBox(QWidget* parent, const char* name, const QString& text, QRect geo)
{
    auto* c = named(new QCheckBox(text, parent), name);
    c->setGeometry(geo);
    return c;
}

QGroupBox* group(QWidget* parent, const char* name, const QString& title, QRect geo)
{
    auto* g = named(new QGroupBox(title, parent), name);
    g->setGeometry(geo);
    return g;
}

QProgressBar* busyBar(QWidget* parent, const char* name, QRect geo)
{
    auto* p = named(new QProgressBar(parent), name);
    // A range of 0 to 0 makes QProgressBar show an endless busy animation instead of a percentage,
    // so the text is switched off as meaningless. The bar starts hidden; pbar1 is shown and hidden
    // by the link's BusyChanged signal in createLinkPage.
    p->setRange(0, 0);
    p->setTextVisible(false);
    p->setGeometry(geo);
    p->hide();
    return p;
}

}

QString Unit1Build::amp(const char* text)
{
    // Collapses each doubled ampersand to a single one, so "HELP && user guide" becomes "HELP &
    // user guide". Captions handed straight to a group box title or menu action keep "&&", because
    // Qt itself shows that as one literal "&" there.
    return QString::fromUtf8(text).replace(QStringLiteral("&&"), QStringLiteral("&"));
}

void TForm1::buildHeader(QWidget* parent)
{
    const TLayoutScale& s = FScale;
    Panel2 = named(new QWidget(parent), "Panel2");
    // The fixed height equals the 73-unit height of Image2, so the gradient backdrop fills the
    // whole header strip across kFormWidth.
    Panel2->setFixedHeight(s(73));
    Image2 = label(Panel2, "Image2", QString(), s(0, 0, kFormWidth, 73));
    Image2->setStyleSheet(QStringLiteral(
        "background: qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 #0B2A4A, stop:1 #1C5F8F);"));
    Image3 = label(Panel2, "Image3", QString(), s(4, 4, 64, 64));
    // Right-aligned: its right edge sits 12 units inside kFormWidth, because x is kFormWidth minus
    // the 12-unit margin minus its 72-unit width.
    Image4 = label(Panel2, "Image4", QString(), s(kFormWidth - 12 - 72, 0, 72, 73));
    imgVelmoLOGO = label(Panel2, "imgVelmoLOGO", QStringLiteral("VELMO"), s(236, 6, 160, 40));
    imgVelmoLOGO->setAlignment(Qt::AlignCenter);
    // The font size goes through s.Px so the logo text grows with the same factor as the geometry.
    imgVelmoLOGO->setStyleSheet(QStringLiteral("color: #FFFFFF; font-size: %1; font-weight: bold;").arg(s.Px(28)));
    imgVelmoLOGO->setCursor(Qt::PointingHandCursor);
    lbVelmoWeb = label(Panel2, "lbVelmoWeb", QString(), s(196, 48, 240, 18));
    lbVelmoWeb->setAlignment(Qt::AlignCenter);
    lbVelmoWeb->setStyleSheet(QStringLiteral("color: #FFFFFF;"));
    lbVelmoWeb->setCursor(Qt::PointingHandCursor);
}

void TForm1::buildFotaPage()
{
    const TLayoutScale& s = FScale;
    tabWIFI = named(new QWidget(PageControl), "tabWIFI");
    PageControl->addTab(tabWIFI, QStringLiteral(" FOTA"));

    // The three groups sit side by side at x 4 to 194, 198 to 418 and 422 to 604, each 114 units
    // tall, with a 4-unit gap between them.
    GroupBox2 = group(tabWIFI, "GroupBox2", QStringLiteral(" UDP Server "), s(4, 2, 190, 114));
    caption(GroupBox2, QStringLiteral("Local IP:"), s(8, 16, 60, 14));
    // Editable so any local address can be typed. Its current text is read as TLinkInputs::LocalIP
    // each time the link controller asks for inputs, and LinkChanged disables it while a link is
    // up or the FOTA server runs.
    ComboBox1 = named(new QComboBox(GroupBox2), "ComboBox1");
    ComboBox1->setEditable(true);
    ComboBox1->setEditText(QStringLiteral("0.0.0.0"));
    ComboBox1->setGeometry(s(8, 30, 120, 22));
    caption(GroupBox2, QStringLiteral("Port:"), s(134, 16, 40, 14));
    edLocalRxPort = edit(GroupBox2, "edLocalRxPort", QStringLiteral("2200"), s(134, 30, 48, 22));
    pnlLED = named(new QFrame(GroupBox2), "pnlLED");
    pnlLED->setGeometry(s(8, 62, 22, 22));
    pnlLED->setFrameShape(QFrame::Panel);
    // Must come after pnlLED is created, since SetLedColour styles that frame. The light starts
    // green.
    SetLedColour(QColor(0x00, 0x80, 0x00));
    // Image0 and Image1 share the same rectangle inside the light, so only one may be visible at a
    // time. Image1 is hidden below, leaving the open circle showing at start.
    Image0 = label(pnlLED, "Image0", QStringLiteral("\u25CB"), s(0, 0, 22, 22));
    Image1 = label(pnlLED, "Image1", QStringLiteral("\u25CF"), s(0, 0, 22, 22));
    for (QLabel* l : {Image0, Image1}) {
        l->setAlignment(Qt::AlignCenter);
        l->setStyleSheet(QStringLiteral("background: transparent; color: #FFFFFF;"));
    }
    Image1->hide();
    btnSrvStart = button(GroupBox2, "btnSrvStart", QStringLiteral("START"), s(36, 60, 90, 26));
    cbxAutostart = checkBox(GroupBox2, "cbxAutostart", QStringLiteral("Autostart"), s(8, 90, 100, 18));

    GroupBox1 = group(tabWIFI, "GroupBox1", QStringLiteral(" connection "), s(198, 2, 220, 114));
    Label5 = label(GroupBox1, "Label5", QStringLiteral("Remote IP"), s(8, 16, 110, 14));
    edIP = edit(GroupBox1, "edIP", QStringLiteral("127.0.0.1"), s(8, 30, 110, 22));
    Label6 = label(GroupBox1, "Label6", QStringLiteral("Remote Port"), s(124, 16, 80, 14));
    edPort = edit(GroupBox1, "edPort", QStringLiteral("4444"), s(124, 30, 56, 22));
    lbModuleName = label(GroupBox1, "lbModuleName", QStringLiteral("???"), s(8, 56, 170, 16));
    // EspICO and VelmoBadFOTA_ICON occupy the same spot. LinkChanged shows EspICO only when the
    // link is up and esp is true, and the warning only when it is up and esp is false, so at most
    // one appears.
    EspICO = label(GroupBox1, "EspICO", QStringLiteral("ESP"), s(186, 30, 26, 22));
    EspICO->hide();
    VelmoBadFOTA_ICON = label(GroupBox1, "VelmoBadFOTA_ICON", QStringLiteral("!"), s(186, 30, 26, 22));
    VelmoBadFOTA_ICON->hide();
    btnWiFiStart = button(GroupBox1, "btnWiFiStart", QStringLiteral("START"), s(8, 78, 80, 28));
    AdvGlowButton3 = button(GroupBox1, "AdvGlowButton3", QStringLiteral("Search WiFi"), s(94, 78, 90, 28));
    pbar1 = busyBar(GroupBox1, "pbar1", s(188, 82, 24, 20));

    GroupBox3 = group(tabWIFI, "GroupBox3", QStringLiteral(" firmware update "), s(422, 2, 182, 114));
    btnPrepareFota = button(GroupBox3, "btnPrepareFota", QStringLiteral("Prepare FOTA"), s(6, 20, 90, 28));
    // Both start disabled; ApplyFotaPageControls later enables them from the FOTA page state.
    btnPrepareFota->setEnabled(false);
    btnUpload = button(GroupBox3, "btnUpload", QStringLiteral("UPLOAD"), s(100, 20, 76, 28));
    btnUpload->setEnabled(false);
    bar = named(new TDvGauge(GroupBox3), "bar");
    bar->SetColors("#FFFF00", "#000000");
    bar->setGeometry(s(8, 56, 166, 18));
    Button3 = button(GroupBox3, "Button3", QStringLiteral("stop"), s(8, 80, 60, 26));
    lbFotaProgress = named(new TProgressLabel(GroupBox3), "lbFotaProgress");
    lbFotaProgress->setGeometry(s(72, 85, 104, 16));
}

// The server's state light: a round panel of the given colour.
void TForm1::SetLedColour(const QColor& colour)
{
    // The border radius is half the 22-unit side of pnlLED, which makes the square frame round.
    // The #pnlLED selector matches by object name, so it styles only the frame whose object name
    // is "pnlLED" and leaves its child labels alone.
    pnlLED->setStyleSheet(QStringLiteral("QFrame#pnlLED { background: %1; border: 1px solid #404040; border-radius: %2; }")
                              .arg(colour.name(), FScale.Px(11)));
}

void TForm1::buildRs232Page()
{
    const TLayoutScale& s = FScale;
    tabRS232 = named(new QWidget(PageControl), "tabRS232");
    PageControl->addTab(tabRS232, QStringLiteral(" RS232"));

    // Widths leave room for this platform's wider fonts: the ESP Info title holds the longest
    // adapter path ("/dev/ttyUSB10"). The row of "Only user1" keeps room at its right for another
    // check box; the gauge has its progress text beside it and the status label a row of its own.
    GroupBox6 = group(tabRS232, "GroupBox6", QStringLiteral("Write FLASH  "), s(4, 2, 250, 114));
    // GroupBox6 runs from x 4 to 254 and GroupBox5 from 258 to 490, leaving x 494 and beyond for
    // the right-hand column.
    caption(GroupBox6, QStringLiteral("Port:"), s(8, 19, 36, 14));
    cbUploadPort = named(new TPortComboBox(GroupBox6), "cbUploadPort");
    cbUploadPort->setEditable(true);
    cbUploadPort->setGeometry(s(44, 15, 110, 22));
    caption(GroupBox6, QStringLiteral("Baud:"), s(8, 46, 36, 14));
    cbBaud = named(new QComboBox(GroupBox6), "cbBaud");
    cbBaud->setEditable(true);
    // These are only the offered rates. The box is editable, so any other rate can be typed in,
    // and 115200 is shown by default.
    cbBaud->addItems({QStringLiteral("115200"), QStringLiteral("230400"), QStringLiteral("460800"),
                      QStringLiteral("921600"), QStringLiteral("1152000"), QStringLiteral("1500000")});
    cbBaud->setEditText(QStringLiteral("115200"));
    cbBaud->setGeometry(s(44, 42, 110, 22));
    btnStartUpload = button(GroupBox6, "btnStartUpload", QStringLiteral("WRITE"), s(158, 14, 50, 25));
    AdvGlowButton4 = button(GroupBox6, "AdvGlowButton4", QStringLiteral("STOP"), s(158, 41, 50, 25));
    btnReset = button(GroupBox6, "btnReset", QStringLiteral("RST"), s(212, 14, 32, 25));
    btnReset->setToolTip(QStringLiteral(" ESP RESET "));
    cbxOnlyUser1 = checkBox(GroupBox6, "cbxOnlyUser1", QStringLiteral("Only user1"), s(8, 66, 84, 16));
    // Starts at x 96, just past "Only user1", which ends at 92 (8 + 84).
    cbxBackupBeforeWrite = checkBox(GroupBox6, "cbxBackupBeforeWrite", QStringLiteral("Back up before WRITE"),
                                    s(96, 66, 150, 16));
    DvGauge1 = named(new TDvGauge(GroupBox6), "DvGauge1");
    // The gauge ends at x 138 and lbFlashProgress starts at 142, so the progress text sits on the
    // gauge's row. lbStatusOK takes the row below it at y 98.
    DvGauge1->setGeometry(s(8, 84, 130, 14));
    lbFlashProgress = named(new TProgressLabel(GroupBox6), "lbFlashProgress");
    lbFlashProgress->setGeometry(s(142, 83, 104, 15));
    lbStatusOK = label(GroupBox6, "lbStatusOK", QStringLiteral("WRITE OK"), s(8, 98, 238, 15));
    lbStatusOK->setStyleSheet(QStringLiteral("color: #008000; font-weight: bold;"));
    lbStatusOK->hide();

    GroupBox5 = group(tabRS232, "GroupBox5", QStringLiteral(" ESP Info "), s(258, 2, 232, 114));
    // cx is the caption column and vx the value column. Captions end at 86 (8 + 78), just before
    // the values start, and values end at 224 (88 + 136), 8 units inside the 232-wide group.
    const int cx = 8, vx = 88, w = 136, h = 15;
    caption(GroupBox5, QStringLiteral("Chip:"), s(cx, 16, 78, h));
    lbChip = label(GroupBox5, "lbChip", QStringLiteral("---"), s(vx, 16, w, h));
    Label10 = label(GroupBox5, "Label10", QStringLiteral("Features:"), s(cx, 32, 78, h));
    lbFeatures = label(GroupBox5, "lbFeatures", QStringLiteral("---"), s(vx, 32, w, h));
    caption(GroupBox5, QStringLiteral("Crystal Freq:"), s(cx, 48, 78, h));
    lbCrystal = label(GroupBox5, "lbCrystal", QStringLiteral("---"), s(vx, 48, w, h));
    caption(GroupBox5, QStringLiteral("Flash size:"), s(cx, 64, 78, h));
    lbFlashSize = label(GroupBox5, "lbFlashSize", QStringLiteral("---"), s(vx, 64, w, h));
    caption(GroupBox5, QStringLiteral("MAC addr:"), s(cx, 80, 78, h));
    lbMacAddr = label(GroupBox5, "lbMacAddr", QStringLiteral("---"), s(vx, 80, w, h));
    // The busy bar spans the same 8 to 224 width as the value column, under the last row.
    pbar = busyBar(GroupBox5, "pbar", s(8, 98, 216, 10));
    // Label10's events now pass through this form's eventFilter before the label sees them.
    Label10->installEventFilter(this);

    // The right column: "Check ESP" and, below it, the Python installer link (picture over its
    // two-line label).
    AdvGlowButton5 = button(tabRS232, "AdvGlowButton5", QStringLiteral("Check ESP"), s(506, 8, 96, 30));
    imgPythonInstall = label(tabRS232, "imgPythonInstall", QStringLiteral("Py"), s(540, 42, 28, 28));
    imgPythonInstall->setAlignment(Qt::AlignCenter);
    imgPythonInstall->setStyleSheet(QStringLiteral("background: #3774A6; color: #FFD040; font-weight: bold;"));
    // The "Py" picture and its label both start hidden and sit in the column below "Check ESP".
    imgPythonInstall->hide();
    lbPythonInstall = label(tabRS232, "lbPythonInstall", QString(), s(494, 74, 112, 32));
    lbPythonInstall->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    lbPythonInstall->hide();
    // The driver buttons take the row below the groups, where they cover nothing.
    const int driverWidth = 198;
    // The three 198-wide buttons sit at x 4, 205 and 406 with 3-unit gaps, so the last one ends at
    // 604. At y 119 they are just below the groups, which end at 116.
    btnCH340Drv = button(tabRS232, "btnCH340Drv", QStringLiteral("Download CH34x windows driver"), s(4, 119, driverWidth, 26));
    btnFT232Drv = button(tabRS232, "btnFT232Drv", QStringLiteral("Download FT232R windows driver"),
                         s(4 + driverWidth + 3, 119, driverWidth, 26));
    btnCP210xDrv = button(tabRS232, "btnCP210xDrv", QStringLiteral("Download CP210x windows driver"),
                          s(4 + 2 * (driverWidth + 3), 119, driverWidth, 26));
    // All three start hidden.
    for (QPushButton* b : {btnCH340Drv, btnFT232Drv, btnCP210xDrv})
        b->hide();
    Button4 = button(tabRS232, "Button4", QStringLiteral("paths"), s(506, 84, 60, 24));
    Button4->hide();
}

void TForm1::buildInfoPage()
{
    const TLayoutScale& s = FScale;
    tabInfo = named(new QWidget(PageControl), "tabInfo");
    PageControl->addTab(tabInfo, QStringLiteral(" INFO"));

    GroupBox7 = group(tabInfo, "GroupBox7", QStringLiteral(" Backup filename options "), s(4, 2, 220, 114));
    cbxAddCustomSuffix = checkBox(GroupBox7, "cbxAddCustomSuffix", QStringLiteral("Add custom suffix"), s(10, 24, 180, 20));
    // Custom suffix is on by default; date and time are off.
    cbxAddCustomSuffix->setChecked(true);
    cbxAddDateTime = checkBox(GroupBox7, "cbxAddDateTime", QStringLiteral("Add date time"), s(10, 50, 180, 20));

    GroupBox8 = group(tabInfo, "GroupBox8", QStringLiteral(" HELP && user guide "), s(230, 2, 200, 114));
    imgWinHELP = label(GroupBox8, "imgWinHELP", QStringLiteral("CHM"), s(20, 28, 64, 64));
    imgWinHELP->setToolTip(QStringLiteral(" Windows HELP file *.chm "));
    imgPDF = label(GroupBox8, "imgPDF", QStringLiteral("PDF"), s(110, 28, 64, 64));
    imgPDF->setToolTip(QStringLiteral(" Acrobat PDF file "));
    for (QLabel* l : {imgWinHELP, imgPDF}) {
        l->setAlignment(Qt::AlignCenter);
        l->setFrameShape(QFrame::StyledPanel);
        l->setCursor(Qt::PointingHandCursor);
    }
}

void TForm1::buildServicePage()
{
    const TLayoutScale& s = FScale;
    tabService = named(new QWidget(PageControl), "tabService");
    PageControl->addTab(tabService, QStringLiteral("Service"));

    Label4 = label(tabService, "Label4", QStringLiteral("1. Import user1 i user2"), s(8, 8, 200, 15));
    Label14 = label(tabService, "Label14", QStringLiteral("2. click sbin to bin"), s(8, 26, 200, 15));
    Label15 = label(tabService, "Label15", QStringLiteral("3. upload user_1_0x.zip to ftp"), s(8, 44, 200, 15));
    Label16 = label(tabService, "Label16", QStringLiteral("FW desc:"), s(8, 68, 52, 15));
    edFWdesc = edit(tabService, "edFWdesc", QString(), s(60, 64, 230, 22));
    // Two button columns at x 300 and 396, with rows at y 6, 36 and 66.
    Button5 = button(tabService, "Button5", QStringLiteral("bin to sbin"), s(300, 6, 90, 26));
    Button6 = button(tabService, "Button6", QStringLiteral("encr decr test"), s(300, 36, 90, 26));
    Button7 = button(tabService, "Button7", QStringLiteral("zip pliki sbin"), s(300, 66, 90, 26));
    Button2 = button(tabService, "Button2", QStringLiteral("Get user ver"), s(396, 6, 90, 26));
    Button1 = button(tabService, "Button1", QStringLiteral("upload zip"), s(396, 36, 90, 26));
    Edit1 = edit(tabService, "Edit1", QStringLiteral("Edit1"), s(396, 66, 90, 22));
    mbar = named(new TDvGauge(tabService), "mbar");
    // mbar runs from x 8 to 486, the same right edge as the second button column (396 + 90).
    mbar->setGeometry(s(8, 94, 478, 14));
}

void TForm1::buildFirmwarePanel(QWidget* central)
{
    const TLayoutScale& s = FScale;
    pnlUseVelmoFirmware = named(new QWidget(central), "pnlUseVelmoFirmware");
    // Only sized here: 232 by 24 fits the 170-wide check box plus the 60-wide version label at x
    // 172. No position is set in this method.
    pnlUseVelmoFirmware->resize(s(QSize(232, 24)));
    cbxUseVelmoFirmware = checkBox(pnlUseVelmoFirmware, "cbxUseVelmoFirmware", QStringLiteral("Use Velmo WiFi Firmware"),
                                   s(0, 3, 170, 18));
    lbVelmoFW = label(pnlUseVelmoFirmware, "lbVelmoFW", QStringLiteral("ver:---"), s(172, 3, 60, 18));
    lbVelmoFW->hide();
    // Raised so it stays above central's children created before it.
    pnlUseVelmoFirmware->raise();
}

void TForm1::buildConsole(QWidget* parent)
{
    Panel3 = named(new QWidget(parent), "Panel3");
    Panel3->setAutoFillBackground(true);
    // The #Panel3 selector limits the black background to Panel3 itself rather than its children.
    // setAutoFillBackground is turned on as well.
    Panel3->setStyleSheet(QStringLiteral("#Panel3 { background: #000000; }"));
    auto* l = new QVBoxLayout(Panel3);
    // The 5-pixel margins are not run through FScale, so the black border stays the same at any
    // scale.
    l->setContentsMargins(5, 5, 5, 5);
    Memo1 = new TLogConsole(Panel3);
    l->addWidget(Memo1);

    // Parented to the form rather than the console. It is also left without a name lookup on
    // Memo1, which is created without named().
    AdvPopupMenu1 = named(new QMenu(this), "AdvPopupMenu1");
    Clearterminal1 = named(AdvPopupMenu1->addAction(QStringLiteral("Clear terminal")), "Clearterminal1");
    // Separators are named N1, N2 and N3 through named(), like the actions.
    named(AdvPopupMenu1->addSeparator(), "N1");
    Downloaddrivers1 = named(AdvPopupMenu1->addAction(QStringLiteral("Show download USB/RS232 drivers")), "Downloaddrivers1");
    DownloadPython1 = named(AdvPopupMenu1->addAction(QStringLiteral("Show download Python && Esptool")), "DownloadPython1");
    Hidedownloads1 = named(AdvPopupMenu1->addAction(QStringLiteral("Hide downloads")), "Hidedownloads1");
    named(AdvPopupMenu1->addSeparator(), "N2");
    CREATEFirmwareBACKUP1 = named(AdvPopupMenu1->addAction(QStringLiteral("CREATE Firmware BACKUP (Read FLASH)")), "CREATEFirmwareBACKUP1");
    RESTOREFirmwareBACKUP1 = named(AdvPopupMenu1->addAction(QStringLiteral("RESTORE Firmware BACKUP (Write FLASH)")), "RESTOREFirmwareBACKUP1");
    named(AdvPopupMenu1->addSeparator(), "N3");
    Copy1 = named(AdvPopupMenu1->addAction(QStringLiteral("Copy")), "Copy1");
    SaveLog1 = named(AdvPopupMenu1->addAction(QStringLiteral("Save log…")), "SaveLog1");

    // aboutToShow fires before every display, so AdvPopupMenu1Popup runs each time the menu opens.
    connect(AdvPopupMenu1, &QMenu::aboutToShow, this, [this] { AdvPopupMenu1Popup(); });
    connect(Clearterminal1, &QAction::triggered, this, [this] { Clearterminal1Click(); });
    connect(Downloaddrivers1, &QAction::triggered, this, [this] { Downloaddrivers1Click(); });
    connect(DownloadPython1, &QAction::triggered, this, [this] { DownloadPython1Click(); });
    connect(Hidedownloads1, &QAction::triggered, this, [this] { Hidedownloads1Click(); });
    connect(Copy1, &QAction::triggered, this, [this] { Copy1Click(); });
    connect(SaveLog1, &QAction::triggered, this, [this] { SaveLog1Click(); });

    // With CustomContextMenu, Memo1 emits customContextMenuRequested instead of showing its own
    // menu. The position arrives in viewport coordinates, so it is mapped through viewport() to a
    // global point.
    Memo1->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(Memo1, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { AdvPopupMenu1->popup(Memo1->viewport()->mapToGlobal(pos)); });
}

void TForm1::buildDeveloperPanel(QWidget* parent)
{
    const TLayoutScale& s = FScale;
    Panel4 = named(new QWidget(parent), "Panel4");
    // 74 units holds the 68-unit group placed at y 2, leaving 4 below it.
    Panel4->setFixedHeight(s(74));
    GroupBox4 = group(Panel4, "GroupBox4",
                      QStringLiteral(" developer settings - ESP8266 Non OS SDK    4MB Flash,   2x1024 partitions "),
                      s(5, 2, 610, 68));
    caption(GroupBox4, QStringLiteral("User BIN folder:"), s(8, 22, 90, 14));
    edBinFolder = edit(GroupBox4, "edBinFolder", QString(), s(98, 18, 290, 22));
    btnSearchBinFolder = button(GroupBox4, "btnSearchBinFolder", QStringLiteral("..."), s(392, 18, 28, 22));
    btnImport = button(GroupBox4, "btnImport", QStringLiteral("IMPORT"), s(426, 16, 70, 26));
    CheckBox1 = checkBox(GroupBox4, "CheckBox1", QStringLiteral("Auto import if files timestamp change"), s(98, 44, 290, 18));
    // The auto-import option starts disabled; ACT and ERA are created but start hidden.
    CheckBox1->setEnabled(false);
    btnACT = button(GroupBox4, "btnACT", QStringLiteral("ACT"), s(502, 16, 48, 26));
    btnERA = button(GroupBox4, "btnERA", QStringLiteral("ERA"), s(554, 16, 48, 26));
    btnACT->hide();
    btnERA->hide();
}

void TForm1::buildStatusBar()
{
    const TLayoutScale& s = FScale;
    StatusBar1 = named(new QStatusBar(this), "StatusBar1");
    // The status bar is switched to the form and split in two. FPanel0 keeps at least 200 units,
    // and FPanel1, added with stretch 1, takes the remaining width.
    StatusBar1->setSizeGripEnabled(false);
    setStatusBar(StatusBar1);
    FPanel0 = new TStatusBarPanel(QStringLiteral("StatusBar1Panel0"), StatusBar1);
    FPanel0->setMinimumWidth(s(200));
    FPanel0->SetText(QStringLiteral("stopped"));
    FPanel1 = new TStatusBarPanel(QStringLiteral("StatusBar1Panel1"), StatusBar1);
    FPanel1->SetText(QStringLiteral("wait for update check ..."));
    StatusBar1->addWidget(FPanel0);
    StatusBar1->addWidget(FPanel1, 1);
    // Each panel's click reports its own index, 0 or 1, to StatusBar1Click.
    connect(FPanel0, &TStatusBarPanel::Clicked, this, [this] { StatusBar1Click(0); });
    connect(FPanel1, &TStatusBarPanel::Clicked, this, [this] { StatusBar1Click(1); });
}

void TForm1::buildTimers()
{
    // Timer2 and tmrTimeout belong to the FOTA transfer (createFotaPage).
    auto make = [this](const char* name, int ms) {
        auto* t = named(new QTimer(this), name);
        t->setInterval(ms);
        return t;
    };
    // Timer3 gets a 10 ms interval and its handler connection here, but it is not started.
    Timer3 = make("Timer3", 10);
    // unzipPythonTimer belongs to the runtime installer (createServiceTools).
    connect(Timer3, &QTimer::timeout, this, [this] { Timer3Timer(); });
}
