// The main window's controls: where each one sits, its caption and its look. Nothing here decides
// anything; the pages' controllers are wired in the other Unit1 files.
#include "Unit1.h"
#include "Unit1Build.h"

#include "DvGauge.h"
#include "LogConsole.h"
#include "PortComboBox.h"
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

QPushButton* button(QWidget* parent, const char* name, const QString& caption, QRect geo)
{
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
    p->setRange(0, 0);
    p->setTextVisible(false);
    p->setGeometry(geo);
    p->hide();
    return p;
}

}

QString Unit1Build::amp(const char* text)
{
    return QString::fromUtf8(text).replace(QStringLiteral("&&"), QStringLiteral("&"));
}

void TForm1::buildHeader(QWidget* parent)
{
    Panel2 = named(new QWidget(parent), "Panel2");
    Panel2->setFixedHeight(73);
    Image2 = label(Panel2, "Image2", QString(), QRect(0, 0, kFormWidth, 73));
    Image2->setStyleSheet(QStringLiteral(
        "background: qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 #0B2A4A, stop:1 #1C5F8F);"));
    Image3 = label(Panel2, "Image3", QString(), QRect(4, 4, 64, 64));
    Image4 = label(Panel2, "Image4", QString(), QRect(kFormWidth - 12 - 72, 0, 72, 73));
    imgVelmoLOGO = label(Panel2, "imgVelmoLOGO", QStringLiteral("VELMO"), QRect(236, 6, 160, 40));
    imgVelmoLOGO->setAlignment(Qt::AlignCenter);
    imgVelmoLOGO->setStyleSheet(QStringLiteral("color: #FFFFFF; font-size: 28px; font-weight: bold;"));
    imgVelmoLOGO->setCursor(Qt::PointingHandCursor);
    lbVelmoWeb = label(Panel2, "lbVelmoWeb", QString(), QRect(196, 48, 240, 18));
    lbVelmoWeb->setAlignment(Qt::AlignCenter);
    lbVelmoWeb->setStyleSheet(QStringLiteral("color: #FFFFFF;"));
    lbVelmoWeb->setCursor(Qt::PointingHandCursor);
}

void TForm1::buildFotaPage()
{
    tabWIFI = named(new QWidget(PageControl), "tabWIFI");
    PageControl->addTab(tabWIFI, QStringLiteral(" FOTA"));

    GroupBox2 = group(tabWIFI, "GroupBox2", QStringLiteral(" UDP Server "), QRect(4, 2, 190, 114));
    caption(GroupBox2, QStringLiteral("Local IP:"), QRect(8, 16, 60, 14));
    ComboBox1 = named(new QComboBox(GroupBox2), "ComboBox1");
    ComboBox1->setEditable(true);
    ComboBox1->setEditText(QStringLiteral("0.0.0.0"));
    ComboBox1->setGeometry(8, 30, 120, 22);
    caption(GroupBox2, QStringLiteral("Port:"), QRect(134, 16, 40, 14));
    edLocalRxPort = edit(GroupBox2, "edLocalRxPort", QStringLiteral("2200"), QRect(134, 30, 48, 22));
    pnlLED = named(new QFrame(GroupBox2), "pnlLED");
    pnlLED->setGeometry(8, 62, 22, 22);
    pnlLED->setFrameShape(QFrame::Panel);
    pnlLED->setStyleSheet(QStringLiteral("QFrame#pnlLED { background: #008000; border: 1px solid #404040; border-radius: 11px; }"));
    Image0 = label(pnlLED, "Image0", QStringLiteral("\u25CB"), QRect(0, 0, 22, 22));
    Image1 = label(pnlLED, "Image1", QStringLiteral("\u25CF"), QRect(0, 0, 22, 22));
    for (QLabel* l : {Image0, Image1}) {
        l->setAlignment(Qt::AlignCenter);
        l->setStyleSheet(QStringLiteral("background: transparent; color: #FFFFFF;"));
    }
    Image1->hide();
    btnSrvStart = button(GroupBox2, "btnSrvStart", QStringLiteral("START"), QRect(36, 60, 90, 26));
    cbxAutostart = checkBox(GroupBox2, "cbxAutostart", QStringLiteral("Autostart"), QRect(8, 90, 100, 18));

    GroupBox1 = group(tabWIFI, "GroupBox1", QStringLiteral(" connection "), QRect(198, 2, 220, 114));
    Label5 = label(GroupBox1, "Label5", QStringLiteral("Remote IP"), QRect(8, 16, 110, 14));
    edIP = edit(GroupBox1, "edIP", QStringLiteral("127.0.0.1"), QRect(8, 30, 110, 22));
    Label6 = label(GroupBox1, "Label6", QStringLiteral("Remote Port"), QRect(124, 16, 80, 14));
    edPort = edit(GroupBox1, "edPort", QStringLiteral("4444"), QRect(124, 30, 56, 22));
    lbModuleName = label(GroupBox1, "lbModuleName", QStringLiteral("???"), QRect(8, 56, 170, 16));
    EspICO = label(GroupBox1, "EspICO", QStringLiteral("ESP"), QRect(186, 30, 26, 22));
    EspICO->hide();
    VelmoBadFOTA_ICON = label(GroupBox1, "VelmoBadFOTA_ICON", QStringLiteral("!"), QRect(186, 30, 26, 22));
    VelmoBadFOTA_ICON->hide();
    btnWiFiStart = button(GroupBox1, "btnWiFiStart", QStringLiteral("START"), QRect(8, 78, 80, 28));
    AdvGlowButton3 = button(GroupBox1, "AdvGlowButton3", QStringLiteral("Search WiFi"), QRect(94, 78, 90, 28));
    pbar1 = busyBar(GroupBox1, "pbar1", QRect(188, 82, 24, 20));

    GroupBox3 = group(tabWIFI, "GroupBox3", QStringLiteral(" firmware update "), QRect(422, 2, 182, 114));
    btnPrepareFota = button(GroupBox3, "btnPrepareFota", QStringLiteral("Prepare FOTA"), QRect(6, 20, 90, 28));
    btnPrepareFota->setEnabled(false);
    btnUpload = button(GroupBox3, "btnUpload", QStringLiteral("UPLOAD"), QRect(100, 20, 76, 28));
    btnUpload->setEnabled(false);
    bar = named(new TDvGauge(GroupBox3), "bar");
    bar->SetColors("#FFFF00", "#000000");
    bar->setGeometry(8, 56, 166, 18);
    Button3 = button(GroupBox3, "Button3", QStringLiteral("stop"), QRect(8, 80, 60, 26));
}

void TForm1::buildRs232Page()
{
    tabRS232 = named(new QWidget(PageControl), "tabRS232");
    PageControl->addTab(tabRS232, QStringLiteral(" RS232"));

    // Widths leave room for this platform's wider fonts: the ESP Info title holds the longest
    // adapter path ("/dev/ttyUSB10"), the status label its longest text ("reading flash...").
    GroupBox6 = group(tabRS232, "GroupBox6", QStringLiteral("Write FLASH  "), QRect(4, 2, 250, 114));
    caption(GroupBox6, QStringLiteral("Port:"), QRect(8, 22, 36, 14));
    cbUploadPort = named(new TPortComboBox(GroupBox6), "cbUploadPort");
    cbUploadPort->setEditable(true);
    cbUploadPort->setGeometry(44, 18, 110, 22);
    caption(GroupBox6, QStringLiteral("Baud:"), QRect(8, 48, 36, 14));
    cbBaud = named(new QComboBox(GroupBox6), "cbBaud");
    cbBaud->setEditable(true);
    cbBaud->addItems({QStringLiteral("115200"), QStringLiteral("230400"), QStringLiteral("460800"),
                      QStringLiteral("921600"), QStringLiteral("1152000"), QStringLiteral("1500000")});
    cbBaud->setEditText(QStringLiteral("115200"));
    cbBaud->setGeometry(44, 44, 110, 22);
    btnStartUpload = button(GroupBox6, "btnStartUpload", QStringLiteral("WRITE"), QRect(158, 16, 50, 26));
    AdvGlowButton4 = button(GroupBox6, "AdvGlowButton4", QStringLiteral("STOP"), QRect(158, 44, 50, 26));
    btnReset = button(GroupBox6, "btnReset", QStringLiteral("RST"), QRect(212, 16, 32, 26));
    btnReset->setToolTip(QStringLiteral(" ESP RESET "));
    cbxOnlyUser1 = checkBox(GroupBox6, "cbxOnlyUser1", QStringLiteral("Only user1"), QRect(8, 70, 110, 18));
    DvGauge1 = named(new TDvGauge(GroupBox6), "DvGauge1");
    DvGauge1->setGeometry(8, 90, 130, 16);
    lbStatusOK = label(GroupBox6, "lbStatusOK", QStringLiteral("WRITE OK"), QRect(142, 88, 104, 18));
    lbStatusOK->setStyleSheet(QStringLiteral("color: #008000; font-weight: bold;"));
    lbStatusOK->hide();

    GroupBox5 = group(tabRS232, "GroupBox5", QStringLiteral(" ESP Info "), QRect(258, 2, 232, 114));
    const int cx = 8, vx = 88, w = 136, h = 15;
    caption(GroupBox5, QStringLiteral("Chip:"), QRect(cx, 16, 78, h));
    lbChip = label(GroupBox5, "lbChip", QStringLiteral("---"), QRect(vx, 16, w, h));
    Label10 = label(GroupBox5, "Label10", QStringLiteral("Features:"), QRect(cx, 32, 78, h));
    lbFeatures = label(GroupBox5, "lbFeatures", QStringLiteral("---"), QRect(vx, 32, w, h));
    caption(GroupBox5, QStringLiteral("Crystal Freq:"), QRect(cx, 48, 78, h));
    lbCrystal = label(GroupBox5, "lbCrystal", QStringLiteral("---"), QRect(vx, 48, w, h));
    caption(GroupBox5, QStringLiteral("Flash size:"), QRect(cx, 64, 78, h));
    lbFlashSize = label(GroupBox5, "lbFlashSize", QStringLiteral("---"), QRect(vx, 64, w, h));
    caption(GroupBox5, QStringLiteral("MAC addr:"), QRect(cx, 80, 78, h));
    lbMacAddr = label(GroupBox5, "lbMacAddr", QStringLiteral("---"), QRect(vx, 80, w, h));
    pbar = busyBar(GroupBox5, "pbar", QRect(8, 98, 216, 10));
    Label10->installEventFilter(this);

    // The right column: "Check ESP" and, below it, the Python installer link (picture over its
    // two-line label).
    AdvGlowButton5 = button(tabRS232, "AdvGlowButton5", QStringLiteral("Check ESP"), QRect(506, 8, 96, 30));
    imgPythonInstall = label(tabRS232, "imgPythonInstall", QStringLiteral("Py"), QRect(540, 42, 28, 28));
    imgPythonInstall->setAlignment(Qt::AlignCenter);
    imgPythonInstall->setStyleSheet(QStringLiteral("background: #3774A6; color: #FFD040; font-weight: bold;"));
    imgPythonInstall->hide();
    lbPythonInstall = label(tabRS232, "lbPythonInstall", QString(), QRect(494, 74, 112, 32));
    lbPythonInstall->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    lbPythonInstall->hide();
    // The driver buttons take the row below the groups, where they cover nothing.
    const int driverWidth = 198;
    btnCH340Drv = button(tabRS232, "btnCH340Drv", QStringLiteral("Download CH34x windows driver"), QRect(4, 119, driverWidth, 26));
    btnFT232Drv = button(tabRS232, "btnFT232Drv", QStringLiteral("Download FT232R windows driver"),
                         QRect(4 + driverWidth + 3, 119, driverWidth, 26));
    btnCP210xDrv = button(tabRS232, "btnCP210xDrv", QStringLiteral("Download CP210x windows driver"),
                          QRect(4 + 2 * (driverWidth + 3), 119, driverWidth, 26));
    for (QPushButton* b : {btnCH340Drv, btnFT232Drv, btnCP210xDrv})
        b->hide();
    Button4 = button(tabRS232, "Button4", QStringLiteral("paths"), QRect(506, 84, 60, 24));
    Button4->hide();
}

void TForm1::buildInfoPage()
{
    tabInfo = named(new QWidget(PageControl), "tabInfo");
    PageControl->addTab(tabInfo, QStringLiteral(" INFO"));

    GroupBox7 = group(tabInfo, "GroupBox7", QStringLiteral(" Backup filename options "), QRect(4, 2, 220, 114));
    cbxAddCustomSuffix = checkBox(GroupBox7, "cbxAddCustomSuffix", QStringLiteral("Add custom suffix"), QRect(10, 24, 180, 20));
    cbxAddCustomSuffix->setChecked(true);
    cbxAddDateTime = checkBox(GroupBox7, "cbxAddDateTime", QStringLiteral("Add date time"), QRect(10, 50, 180, 20));

    GroupBox8 = group(tabInfo, "GroupBox8", QStringLiteral(" HELP && user guide "), QRect(230, 2, 200, 114));
    imgWinHELP = label(GroupBox8, "imgWinHELP", QStringLiteral("CHM"), QRect(20, 28, 64, 64));
    imgWinHELP->setToolTip(QStringLiteral(" Windows HELP file *.chm "));
    imgPDF = label(GroupBox8, "imgPDF", QStringLiteral("PDF"), QRect(110, 28, 64, 64));
    imgPDF->setToolTip(QStringLiteral(" Acrobat PDF file "));
    for (QLabel* l : {imgWinHELP, imgPDF}) {
        l->setAlignment(Qt::AlignCenter);
        l->setFrameShape(QFrame::StyledPanel);
        l->setCursor(Qt::PointingHandCursor);
    }
}

void TForm1::buildServicePage()
{
    tabService = named(new QWidget(PageControl), "tabService");
    PageControl->addTab(tabService, QStringLiteral("Service"));

    Label4 = label(tabService, "Label4", QStringLiteral("1. Import user1 i user2"), QRect(8, 8, 200, 15));
    Label14 = label(tabService, "Label14", QStringLiteral("2. click sbin to bin"), QRect(8, 26, 200, 15));
    Label15 = label(tabService, "Label15", QStringLiteral("3. upload user_1_0x.zip to ftp"), QRect(8, 44, 200, 15));
    Label16 = label(tabService, "Label16", QStringLiteral("FW desc:"), QRect(8, 68, 50, 15));
    edFWdesc = edit(tabService, "edFWdesc", QString(), QRect(60, 64, 230, 22));
    Button5 = button(tabService, "Button5", QStringLiteral("bin to sbin"), QRect(300, 6, 90, 26));
    Button6 = button(tabService, "Button6", QStringLiteral("encr decr test"), QRect(300, 36, 90, 26));
    Button7 = button(tabService, "Button7", QStringLiteral("zip pliki sbin"), QRect(300, 66, 90, 26));
    Button2 = button(tabService, "Button2", QStringLiteral("Get user ver"), QRect(396, 6, 90, 26));
    Button1 = button(tabService, "Button1", QStringLiteral("upload zip"), QRect(396, 36, 90, 26));
    Edit1 = edit(tabService, "Edit1", QStringLiteral("Edit1"), QRect(396, 66, 90, 22));
    mbar = named(new TDvGauge(tabService), "mbar");
    mbar->setGeometry(8, 94, 478, 14);
}

void TForm1::buildFirmwarePanel(QWidget* central)
{
    pnlUseVelmoFirmware = named(new QWidget(central), "pnlUseVelmoFirmware");
    pnlUseVelmoFirmware->resize(232, 24);
    cbxUseVelmoFirmware = checkBox(pnlUseVelmoFirmware, "cbxUseVelmoFirmware", QStringLiteral("Use Velmo WiFi Firmware"),
                                   QRect(0, 3, 170, 18));
    lbVelmoFW = label(pnlUseVelmoFirmware, "lbVelmoFW", QStringLiteral("ver:---"), QRect(172, 3, 60, 18));
    lbVelmoFW->hide();
    pnlUseVelmoFirmware->raise();
}

void TForm1::buildConsole(QWidget* parent)
{
    Panel3 = named(new QWidget(parent), "Panel3");
    Panel3->setAutoFillBackground(true);
    Panel3->setStyleSheet(QStringLiteral("#Panel3 { background: #000000; }"));
    auto* l = new QVBoxLayout(Panel3);
    l->setContentsMargins(5, 5, 5, 5);
    Memo1 = new TLogConsole(Panel3);
    l->addWidget(Memo1);

    AdvPopupMenu1 = named(new QMenu(this), "AdvPopupMenu1");
    Clearterminal1 = named(AdvPopupMenu1->addAction(QStringLiteral("Clear terminal")), "Clearterminal1");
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

    connect(AdvPopupMenu1, &QMenu::aboutToShow, this, [this] { AdvPopupMenu1Popup(); });
    connect(Clearterminal1, &QAction::triggered, this, [this] { Clearterminal1Click(); });
    connect(Downloaddrivers1, &QAction::triggered, this, [this] { Downloaddrivers1Click(); });
    connect(DownloadPython1, &QAction::triggered, this, [this] { DownloadPython1Click(); });
    connect(Hidedownloads1, &QAction::triggered, this, [this] { Hidedownloads1Click(); });
    connect(Copy1, &QAction::triggered, this, [this] { Copy1Click(); });
    connect(SaveLog1, &QAction::triggered, this, [this] { SaveLog1Click(); });

    Memo1->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(Memo1, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { AdvPopupMenu1->popup(Memo1->viewport()->mapToGlobal(pos)); });
}

void TForm1::buildDeveloperPanel(QWidget* parent)
{
    Panel4 = named(new QWidget(parent), "Panel4");
    Panel4->setFixedHeight(74);
    GroupBox4 = group(Panel4, "GroupBox4",
                      QStringLiteral(" developer settings - ESP8266 Non OS SDK    4MB Flash,   2x1024 partitions "),
                      QRect(5, 2, 610, 68));
    caption(GroupBox4, QStringLiteral("User BIN folder:"), QRect(8, 22, 90, 14));
    edBinFolder = edit(GroupBox4, "edBinFolder", QString(), QRect(98, 18, 290, 22));
    btnSearchBinFolder = button(GroupBox4, "btnSearchBinFolder", QStringLiteral("..."), QRect(392, 18, 28, 22));
    btnImport = button(GroupBox4, "btnImport", QStringLiteral("IMPORT"), QRect(426, 16, 70, 26));
    CheckBox1 = checkBox(GroupBox4, "CheckBox1", QStringLiteral("Auto import if files timestamp change"), QRect(98, 44, 290, 18));
    CheckBox1->setEnabled(false);
    btnACT = button(GroupBox4, "btnACT", QStringLiteral("ACT"), QRect(502, 16, 48, 26));
    btnERA = button(GroupBox4, "btnERA", QStringLiteral("ERA"), QRect(554, 16, 48, 26));
    btnACT->hide();
    btnERA->hide();
}

void TForm1::buildStatusBar()
{
    StatusBar1 = named(new QStatusBar(this), "StatusBar1");
    StatusBar1->setSizeGripEnabled(false);
    setStatusBar(StatusBar1);
    FPanel0 = new TStatusBarPanel(QStringLiteral("StatusBar1Panel0"), StatusBar1);
    FPanel0->setMinimumWidth(200);
    FPanel0->SetText(QStringLiteral("stopped"));
    FPanel1 = new TStatusBarPanel(QStringLiteral("StatusBar1Panel1"), StatusBar1);
    FPanel1->SetText(QStringLiteral("wait for update check ..."));
    StatusBar1->addWidget(FPanel0);
    StatusBar1->addWidget(FPanel1, 1);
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
    Timer3 = make("Timer3", 10);
    // unzipPythonTimer belongs to the runtime installer (createServiceTools).
    connect(Timer3, &QTimer::timeout, this, [this] { Timer3Timer(); });
}
