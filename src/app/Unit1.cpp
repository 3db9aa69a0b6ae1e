#include "Unit1.h"

#include "AppPaths.h"
#include "AppSettingKeys.h"
#include "AppVersion.h"
#include "DesktopServices.h"
#include "DownloadProgressDialog.h"
#include "Downloader.h"
#include "DvAppSettings.h"
#include "DvFormSR.h"
#include "DvGauge.h"
#include "DvMessageBox.h"
#include "DvComPort.h"
#include "DvUDPS.h"
#include "FirmwareCatalogue.h"
#include "FlashOperations.h"
#include "FotaTransfer.h"
#include "LogConsole.h"
#include "MakerServers.h"
#include "PortComboBox.h"
#include "StatusBarPanel.h"
#include "UpdateDialog.h"
#include "WebVersionCheck.h"
#include "frmFirmwareSelectU.h"
#include "mxBuiltInItems.h"
#include "mxStorage.h"
#include "mxStorageError.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTextStream>
#include <QTimer>
#include <QValidator>
#include <QVBoxLayout>

TForm1* Form1 = nullptr;

namespace {

// Accepts only what TFotaTransfer::IsValidPort accepts, so typing can never leave a port number.
class TPortValidator : public QValidator
{
public:
    using QValidator::QValidator;
    State validate(QString& input, int&) const override
    {
        return TFotaTransfer::IsValidPort(input) ? Acceptable : Invalid;
    }
};

const char* const kUpdateInfoPath = "/download/velmo_updates/VelmoWiFiEspTools/VelmoWiFiEspTools.INF";
constexpr int kFormWidth = 632;
constexpr int kFormMinHeight = 586;
constexpr int kPageControlHeight = 176;

template <class W>
W* named(W* w, const char* name)
{
    w->setObjectName(QString::fromLatin1(name));
    return w;
}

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

// Captions write one ampersand as "&&". Menus, buttons and group boxes show it as one by
// themselves; a plain label shows what it is given, so it gets the single one.
QString amp(const char* text)
{
    return QString::fromUtf8(text).replace(QStringLiteral("&&"), QStringLiteral("&"));
}
}

// ---------------------------------------------------------------------------------------------
// creation

TForm1::TForm1(QWidget* parent)
    : QMainWindow(parent)
{
    Form1 = this;
    setObjectName(QStringLiteral("Form1"));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
                   | Qt::WindowCloseButtonHint);
    QFont base;
    base.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans")});
    base.setPointSize(8);
    setFont(base);
    setMinimumSize(kFormWidth, kFormMinHeight);
    setMaximumWidth(kFormWidth);
    resize(kFormWidth, kFormMinHeight);

    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("ClientArea"));
    setCentralWidget(central);
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    buildHeader(central);
    column->addWidget(Panel2);

    auto* pageHolder = new QWidget(central);
    auto* pageLayout = new QVBoxLayout(pageHolder);
    pageLayout->setContentsMargins(5, 5, 5, 5);
    PageControl = named(new QTabWidget(pageHolder), "PageControl");
    PageControl->tabBar()->setStyleSheet(QStringLiteral("QTabBar::tab { width: 80px; height: 25px; }"));
    pageLayout->addWidget(PageControl);
    pageHolder->setFixedHeight(kPageControlHeight + 10);
    column->addWidget(pageHolder);
    buildFotaPage();
    buildRs232Page();
    buildInfoPage();
    buildServicePage();

    buildConsole(central);
    column->addWidget(Panel3, 1);
    buildDeveloperPanel(central);
    column->addWidget(Panel4);
    buildStatusBar();
    buildFirmwarePanel(central);
    buildTimers();

    DvFormSR1 = new TDvFormSR(this);
    DvFormSR1->setObjectName(QStringLiteral("DvFormSR1"));
    createFotaPage();
    createLinkPage();
    mxStorage1 = named(new TmxStorage(this), "mxStorage1");
    LoadBuiltInItems(*mxStorage1);
    createRs232Page();
    createCatalogue();
    createDevices();
    createServiceTools();
    WebCopy2 = makeDriverDownloader("WebCopy2");
    WebCopy3 = makeDriverDownloader("WebCopy3");
    WebCopy4 = makeDriverDownloader("WebCopy4");
    connect(btnCH340Drv, &QPushButton::clicked, this, [this] { btnCH340DrvClick(); });
    connect(btnFT232Drv, &QPushButton::clicked, this, [this] { btnFT232DrvClick(); });
    connect(btnCP210xDrv, &QPushButton::clicked, this, [this] { btnCP210xDrvClick(); });
    for (QObject* o : {static_cast<QObject*>(imgVelmoLOGO), static_cast<QObject*>(lbVelmoWeb),
                       static_cast<QObject*>(imgPythonInstall), static_cast<QObject*>(lbPythonInstall),
                       static_cast<QObject*>(imgWinHELP), static_cast<QObject*>(imgPDF),
                       static_cast<QObject*>(Image3), static_cast<QObject*>(Image4)})
        o->installEventFilter(this);

    FormCreate();

    connect(PageControl, &QTabWidget::currentChanged, this, [this] { PageControlChange(); });
}

// The " FOTA" page: the UDP endpoint and the transfer that drives it; the page shows what the
// transfer reports.
void TForm1::createFotaPage()
{
    DvUDPS1 = named(new TDvUDPS(this), "DvUDPS1");
    Fota = named(new TFotaTransfer(DvUDPS1, this), "FotaTransfer");
    NoticeBox = named(new TDvNoticeBox(this), "NoticeBox");
    Timer2 = Fota->Timer2();
    tmrTimeout = Fota->tmrTimeout();
    Fota->SetInputProvider([this] {
        TFotaInputs in;
        in.LocalIP = ComboBox1->currentText();
        in.LocalRxPort = edLocalRxPort->text();
        in.ModuleIP = edIP->text();
        in.ModulePort = edPort->text();
        in.FwDir = FwDir;
        in.BinFolder = edBinFolder->text();
        in.UseVelmoFirmware = cbxUseVelmoFirmware->isChecked();
        const auto prepared = Catalogue->Prepared(); // images and version of one preparation
        in.PreparedUser1Image = prepared->User1;
        in.PreparedUser2Image = prepared->User2;
        in.SelectedFirmwareVersion = prepared->Version;
        in.PreparedImagePath = TFirmwareCatalogue::PreparedImagePath(TempDir);
        in.PreparedImagePath2 = TFirmwareCatalogue::PreparedImagePath2(TempDir);
        return in;
    });
    connect(btnSrvStart, &QPushButton::clicked, Fota, &TFotaTransfer::btnSrvStartClick);
    connect(btnPrepareFota, &QPushButton::clicked, Fota, &TFotaTransfer::btnPrepareFotaClick);
    connect(btnUpload, &QPushButton::clicked, Fota, &TFotaTransfer::btnUploadClick);
    connect(Button3, &QPushButton::clicked, Fota, &TFotaTransfer::Button3Click);
    connect(btnImport, &QPushButton::clicked, Fota, &TFotaTransfer::btnImportClick);
    connect(btnSearchBinFolder, &QPushButton::clicked, this, [this] { btnSearchBinFolderClick(); });

    // The port box only ever holds a port the server can use, so no other value is kept or saved:
    // typing that would leave 1..65535 is refused, and a value set from elsewhere that is not a
    // port gives way to the last good one.
    edLocalRxPort->setValidator(new TPortValidator(edLocalRxPort));
    connect(edLocalRxPort, &QLineEdit::textChanged, this,
            [this, lastGood = edLocalRxPort->text()](const QString& text) mutable {
                if (TFotaTransfer::IsValidPort(text)) {
                    lastGood = text;
                    return;
                }
                DisplayColoredText(QStringLiteral("Server port \"%1\" is not a UDP port (1-65535) - %2 kept")
                                       .arg(TFotaTransfer::EscapeNetworkText(text), lastGood),
                                   ConsoleColor::LightRed, true);
                edLocalRxPort->setText(lastGood);
            });

    connect(Fota, &TFotaTransfer::ConsoleText, this, &TForm1::DisplayColoredText);
    connect(Fota, &TFotaTransfer::ConsoleClear, Memo1, &TLogConsole::Clear);
    connect(Fota, &TFotaTransfer::ConsoleAppendLine, Memo1, &TLogConsole::AppendLine);
    connect(Fota, &TFotaTransfer::ConsoleScrollToEnd, Memo1, &TLogConsole::ScrollToEnd);
    connect(Fota, &TFotaTransfer::ShowMessage, this, &TForm1::ShowNetworkMessage);
    connect(DvUDPS1, &TDvUDPS::OnMessage, this, &TForm1::ShowNetworkMessage);
    connect(Fota, &TFotaTransfer::ServerStateChanged, this, [this](TFotaServerState state) {
        const bool running = state == TFotaServerState::Running;
        btnSrvStart->setText(running || state == TFotaServerState::Starting ? QStringLiteral("STOP")
                                                                             : QStringLiteral("START"));
        ComboBox1->setEnabled(!running);
        edLocalRxPort->setEnabled(!running);
        if (state != TFotaServerState::Running && state != TFotaServerState::Stopped)
            return; // the indicator keeps showing the last state the server reported
        const QColor mirror = QColor::fromRgb(running ? 0xD8FFB0 : 0xFF8080);
        btnSrvStart->setStyleSheet(QStringLiteral("QPushButton { background: %1; }").arg(mirror.name()));
        const QColor led = QColor::fromRgb(running ? 0x00FF00 : 0x008000);
        pnlLED->setStyleSheet(QStringLiteral("QFrame#pnlLED { background: %1; border: 1px solid #404040; border-radius: 11px; }")
                                  .arg(led.name()));
        Image1->setVisible(running);
        Image0->setVisible(!running);
        StatusPanel(0)->SetText(running ? QStringLiteral("STARTED") : QStringLiteral("stopped"));
    });
    connect(Fota, &TFotaTransfer::FileToUploadChanged, this, [this](const QString& name) {
        StatusPanel(1)->SetText(QStringLiteral("File to upload: ") + name);
    });
    connect(Fota, &TFotaTransfer::UploadEnabledChanged, btnUpload, &QPushButton::setEnabled);
    connect(Fota, &TFotaTransfer::PrepareEnabledChanged, btnPrepareFota, &QPushButton::setEnabled);
    connect(Fota, &TFotaTransfer::BarPositionChanged, bar, &TDvGauge::setValue);
    connect(Fota, &TFotaTransfer::BarMaximumChanged, bar, &TDvGauge::setMaximum);
    connect(Fota, &TFotaTransfer::LocalRxPortChanged, edLocalRxPort, &QLineEdit::setText);
    connect(Fota, &TFotaTransfer::BinFolderChanged, edBinFolder, &QLineEdit::setText);
}

void TForm1::ShowNetworkMessage(const QString& text, TDvMessageKind kind)
{
    if (NoticeBox->Show(text, kind))
        return;
    // One box is open already: this one goes to the console, on one line.
    static const QRegularExpression lineBreaks(QStringLiteral("[\\r\\n]+"));
    DisplayColoredText(QString(text).replace(lineBreaks, QStringLiteral(" ")), ConsoleColor::LightRed, true);
}

void TForm1::btnSearchBinFolderClick()
{
    const QString folder = TDvMessageBox::SelectFolder(this, QStringLiteral("Search folder"), QDir::homePath());
    if (!folder.isEmpty())
        Fota->SearchBinFolderChosen(folder);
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

    connect(AdvPopupMenu1, &QMenu::aboutToShow, this, [this] { AdvPopupMenu1Popup(); });
    connect(Clearterminal1, &QAction::triggered, this, [this] { Clearterminal1Click(); });
    connect(Downloaddrivers1, &QAction::triggered, this, [this] { Downloaddrivers1Click(); });
    connect(DownloadPython1, &QAction::triggered, this, [this] { DownloadPython1Click(); });
    connect(Hidedownloads1, &QAction::triggered, this, [this] { Hidedownloads1Click(); });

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

TStatusBarPanel* TForm1::StatusPanel(int index) const
{
    return index == 0 ? FPanel0 : FPanel1;
}

// The start-up sequence, in its order.
void TForm1::FormCreate()
{
    // 2. caption
    FVersionText = AppVersion::VersionText();
    setWindowTitle(QStringLiteral("VELMO WiFi ESP Tools - ") + FVersionText);
    // 4, 5. folders
    TempDir = AppPaths::TempDir();
    WorkDir = AppPaths::DefaultWorkDir();
    AppPaths::PrepareWorkDir(WorkDir);
    FwDir = AppPaths::FwDirOf(WorkDir);
    // 6. the private flasher runtime comes first in PATH (this process and its children only)
    AppPaths::PutRuntimeFirstInPath(WorkDir);
    // 7, 8. service marker; the Service tab stays hidden whatever it says
    ReadServiceMarker();
    PageControl->setTabVisible(3, false);
    // 9. web version check
    StartWebVersionCheck();
    // 10. local addresses of the FOTA page
    FillLocalAddressList();
    // 11. settings
    ReadSettings();
    // A settings file that could not be read was kept aside by the store: say where it is.
    for (const QString& kept : DvFormSR1->Settings().Registry().TakeSetAsideFiles())
        DisplayColoredText(QStringLiteral("The settings file could not be read; it was kept as \"%1\" and the default settings are used.")
                               .arg(QDir::toNativeSeparators(kept)),
                           ConsoleColor::LightRed, true);
    // 12.
    lbPythonInstall->setText(amp("Download && Install\r\nPython && Esptool").replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    // 13.
    PlaceFirmwarePanel();

    lbVelmoWeb->setText(QUrl(MakerServers::HomePage(TDvAppSettings())).host());
}

void TForm1::ReadServiceMarker()
{
    QFile f(AppPaths::ProgramDir() + QStringLiteral("secure.txt"));
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return;
    QTextStream in(&f);
    QString first;
    if (!in.readLineInto(&first))
        return;
    if (first == QStringLiteral("enable protection")) {
        btnACT->show();
        btnERA->show();
        bsecuref = true;
        Flash->SetServiceButtonsShown(true);
    }
}

void TForm1::StartWebVersionCheck()
{
    const QUrl url = MakerServers::UpdateUrl(TDvAppSettings(), QString::fromLatin1(kUpdateInfoPath));
    TWebVersionCheck::Start(url, AppVersion::Full(), this);
}

void TForm1::FillLocalAddressList()
{
    ComboBox1->clear();
    ComboBox1->addItems({QStringLiteral("0.0.0.0"), QStringLiteral("127.0.0.1")});
    ComboBox1->addItems(DvUDPS1->pcIPs());
    // Without an adapter that has a gateway there is no own address: listen on all of them.
    const QString own = DvUDPS1->pcIP();
    ComboBox1->setEditText(own.isEmpty() ? QStringLiteral("0.0.0.0") : own);
}

// Each setting the window keeps and the control that shows it. "user_bin_folder" is only read
// here: it is stored when a folder is chosen on the FOTA page.
struct TForm1::TSettingControl {
    const TDvSettingKey* Key;
    QWidget* Control;
    bool SavedAtClose = true;
};

QList<TForm1::TSettingControl> TForm1::SettingControls() const
{
    namespace K = AppSettingKeys;
    return {
        {&K::SrvLocalPort, edLocalRxPort},
        {&K::RemoteIP, edIP},
        {&K::mod_name, lbModuleName},
        {&K::RemotePort, edPort},
        {&K::autostart, cbxAutostart},
        {&K::cbxAddCustomSuffix, cbxAddCustomSuffix},
        {&K::cbxAddDateTime, cbxAddDateTime},
        {&K::user_bin_folder, edBinFolder, false},
        {&K::ComPort, cbUploadPort},
        {&K::baudrate, cbBaud},
        {&K::act_page_idx, PageControl},
    };
}

namespace {

// What a control shows, in the type of its setting (def for a kind of control not known here).
TDvSettingValue controlValue(const QWidget* control, const TDvSettingValue& def)
{
    if (auto* c = qobject_cast<const QCheckBox*>(control))
        return c->isChecked();
    if (auto* c = qobject_cast<const QComboBox*>(control))
        return c->currentText();
    if (auto* c = qobject_cast<const QLineEdit*>(control))
        return c->text();
    if (auto* c = qobject_cast<const QLabel*>(control))
        return c->text();
    if (auto* c = qobject_cast<const QTabWidget*>(control))
        return c->currentIndex();
    return def;
}

void showValue(QWidget* control, const TDvSettingValue& value)
{
    if (auto* c = qobject_cast<QCheckBox*>(control))
        c->setChecked(std::get<bool>(value));
    else if (auto* c = qobject_cast<QComboBox*>(control))
        c->setEditText(std::get<QString>(value));
    else if (auto* c = qobject_cast<QLineEdit*>(control))
        c->setText(std::get<QString>(value));
    else if (auto* c = qobject_cast<QLabel*>(control))
        c->setText(std::get<QString>(value));
    else if (auto* c = qobject_cast<QTabWidget*>(control)) {
        // A page that is not there or is hidden (the Service tab at start) gives page 0.
        int page = std::get<int>(value);
        if (page < 0 || page >= c->count() || !c->isTabVisible(page))
            page = 0;
        c->setCurrentIndex(page);
    }
}

} // namespace

void TForm1::ReadSettings()
{
    const TDvAppSettings& settings = DvFormSR1->Settings();
    for (const TSettingControl& s : SettingControls())
        showValue(s.Control, settings.Read(*s.Key));
}

void TForm1::PlaceFirmwarePanel()
{
    pnlUseVelmoFirmware->setVisible(PageControl->currentIndex() < 2);
    pnlUseVelmoFirmware->move(kFormWidth - pnlUseVelmoFirmware->width() - 22, Panel2->height() + 5);
    pnlUseVelmoFirmware->raise();
}

// ---------------------------------------------------------------------------------------------
// console

void TForm1::DisplayColoredText(const QString& Text, QRgb Color, bool CRLF)
{
    Memo1->DisplayColoredText(Text, Color, CRLF);
}

void TForm1::AdvPopupMenu1Popup()
{
    const bool rs232 = PageControl->currentIndex() == 1;
    CREATEFirmwareBACKUP1->setEnabled(rs232);
    RESTOREFirmwareBACKUP1->setEnabled(rs232);
}

void TForm1::Clearterminal1Click()
{
    Memo1->Clear();
}

// Every request to show the driver buttons goes through Timer3, so an error report is written
// before the buttons appear; hiding them is immediate and cancels a pending show.
void TForm1::RequestDriverButtons(bool shown)
{
    if (shown) {
        Timer3->start();
        return;
    }
    Timer3->stop();
    SetDriverButtonsVisible(false);
}

void TForm1::Timer3Timer()
{
    Timer3->stop();
    SetDriverButtonsVisible(true);
}

void TForm1::SetDriverButtonsVisible(bool visible)
{
    for (QPushButton* b : {btnCH340Drv, btnFT232Drv, btnCP210xDrv})
        b->setVisible(visible);
}

void TForm1::SetPythonLinkVisible(bool visible)
{
    imgPythonInstall->setVisible(visible);
    lbPythonInstall->setVisible(visible);
}

void TForm1::Downloaddrivers1Click()
{
    SetDriverButtonsVisible(true);
    SetPythonLinkVisible(false);
    PageControl->setCurrentIndex(1);
}

void TForm1::DownloadPython1Click()
{
    SetDriverButtonsVisible(false);
    SetPythonLinkVisible(true);
    PageControl->setCurrentIndex(1);
}

void TForm1::Hidedownloads1Click()
{
    SetDriverButtonsVisible(false);
    SetPythonLinkVisible(false);
}

// ---------------------------------------------------------------------------------------------
// downloads, help and links

TDownloader* TForm1::makeDriverDownloader(const char* name)
{
    auto* d = named(new TDownloader(this), name);
    TDownloadProgressDialog::Attach(d, this);
    // The file manager shows the driver once it is here; a failed download is said in the console
    // (the progress window closes when the download ends).
    connect(d, &TDownloader::Done, this, [](const QString& path) { DesktopServices::ShowInFileManager(path); });
    connect(d, &TDownloader::NotFound, this, [this](const QString& url) {
        DisplayColoredText(QStringLiteral("ERROR! Not found on the download server: ") + url, ConsoleColor::LightRed, true);
    });
    connect(d, &TDownloader::Error, this, [this, d](int code, const QString& text) {
        DisplayColoredText(QStringLiteral("ERROR! Download of \"%1\" failed (%2): %3").arg(d->TargetFileName()).arg(code).arg(text),
                           ConsoleColor::LightRed, true);
    });
    connect(d, &TDownloader::ConnectionError, this, [this](const QString& text) {
        DisplayColoredText(QStringLiteral("ERROR! Cannot reach the download server: ") + text, ConsoleColor::LightRed, true);
    });
    return d;
}

void TForm1::startDriverDownload(TDownloader* webCopy, const QString& path, const QString& fileName)
{
    if (webCopy->IsRunning())
        return;
    webCopy->SetUrl(MakerServers::DownloadUrl(TDvAppSettings(), path));
    webCopy->SetTargetFolder(WorkDir);
    webCopy->SetTargetFileName(fileName);
    webCopy->Start();
}

void TForm1::btnCH340DrvClick()
{
    startDriverDownload(WebCopy2, QStringLiteral("/download/CH341SER.zip"), QStringLiteral("CH341SER.zip"));
}

void TForm1::btnFT232DrvClick()
{
    startDriverDownload(WebCopy3, QStringLiteral("/download/FT232R_DRV_Setup.zip"), QStringLiteral("FT232R_DRV_Setup.zip"));
}

void TForm1::btnCP210xDrvClick()
{
    startDriverDownload(WebCopy4, QStringLiteral("/download/CP210x_Universal_Windows_Driver.zip"),
                        QStringLiteral("CP210x_Universal_Windows_Driver.zip"));
}

QString TForm1::ExtractAndOpen(const QString& itemName)
{
    TmxStoredItem* item = mxStorage1->ItemByName(itemName);
    if (!item) {
        ShowMessage(QStringLiteral("The file \"") + itemName + QStringLiteral("\" is not part of this build."),
                    TDvMessageKind::Error);
        return QString();
    }
    const QString path = WorkDir + itemName;
    try {
        item->SaveToFile(path);
    } catch (const TmxStorageError& e) {
        ShowMessage(e.Message(), TDvMessageKind::Error);
        return QString();
    }
    DesktopServices::OpenFile(path);
    return path;
}

void TForm1::imgWinHELPClick()
{
    // No help viewer can be found and raised here: the help file is written and opened each time.
    ExtractAndOpen(QString::fromUtf8(BuiltInItem::HelpFile));
}

void TForm1::imgPDFClick()
{
    ExtractAndOpen(QString::fromUtf8(BuiltInItem::Manual));
}

void TForm1::imgVelmoLOGOClick()
{
    DesktopServices::OpenUrl(QUrl(MakerServers::HomePage(TDvAppSettings())));
}

// Pictures give way under the pointer; the web label lights up while the pointer is on it.
bool TForm1::pointerFeedback(QObject* watched, QEvent* e)
{
    auto* w = qobject_cast<QWidget*>(watched);
    const bool pressable = watched == imgVelmoLOGO || watched == imgPythonInstall;
    switch (e->type()) {
    case QEvent::MouseButtonPress:
        if (pressable)
            w->move(w->pos() + QPoint(1, 1));
        break;
    case QEvent::MouseButtonRelease: {
        if (pressable)
            w->move(w->pos() - QPoint(1, 1));
        const auto* me = static_cast<QMouseEvent*>(e);
        if (me->button() != Qt::LeftButton || !w->rect().contains(me->position().toPoint()))
            break;
        if (watched == imgVelmoLOGO || watched == lbVelmoWeb)
            imgVelmoLOGOClick();
        else if (watched == imgWinHELP)
            imgWinHELPClick();
        else if (watched == imgPDF)
            imgPDFClick();
        else if (watched == imgPythonInstall)
            imgPythonInstallClick();
        else if (watched == lbPythonInstall)
            lbPythonInstallClick();
        break;
    }
    case QEvent::Enter:
        if (watched == lbVelmoWeb) {
            QFont f = lbVelmoWeb->font();
            f.setBold(true);
            f.setUnderline(true);
            lbVelmoWeb->setFont(f);
            lbVelmoWeb->move(lbVelmoWeb->pos() - QPoint(5, 0));
            lbVelmoWeb->setStyleSheet(QStringLiteral("color: #00FFFF;"));
        } else if (watched == lbPythonInstall) {
            QFont f = lbPythonInstall->font();
            f.setUnderline(true);
            lbPythonInstall->setFont(f);
        }
        break;
    case QEvent::Leave:
        if (watched == lbVelmoWeb) {
            QFont f = lbVelmoWeb->font();
            f.setBold(false);
            f.setUnderline(false);
            lbVelmoWeb->setFont(f);
            lbVelmoWeb->move(lbVelmoWeb->pos() + QPoint(5, 0));
            lbVelmoWeb->setStyleSheet(QStringLiteral("color: #FFFFFF;"));
        } else if (watched == lbPythonInstall) {
            QFont f = lbPythonInstall->font();
            f.setUnderline(false);
            lbPythonInstall->setFont(f);
        }
        break;
    default:
        break;
    }
    return false;
}

int TForm1::ShowMessage(const QString& text, TDvMessageKind kind)
{
    return TDvMessageBox::Show(this, text, kind);
}

// ---------------------------------------------------------------------------------------------
// pages, raw output toggle, status bar

void TForm1::PageControlChange()
{
    const int page = PageControl->currentIndex();
    Fota->PageChanging(page);
    if (page == 3)
        edFWdesc->setText(DvFormSR1->Settings().ReadText(AppSettingKeys::last_fw_desc));
    pnlUseVelmoFirmware->setVisible(page < 2);
    if (page > 1) {
        if (frmFirmwareSelect)
            frmFirmwareSelect->hide();
        Memo1->Clear();
    }
    Memo1->show();
}

void TForm1::Label10DblClick()
{
    ConsoleEcho = !ConsoleEcho;
    if (ConsoleEcho) {
        DisplayColoredText(QStringLiteral("Python console enabled"), ConsoleColor::Cyan, true);
    } else {
        Memo1->Clear();
        DisplayColoredText(QStringLiteral("Python console disabled"), ConsoleColor::Cyan, true);
    }
    Memo1->ScrollToEnd();
}

void TForm1::StatusBar1Click(int panel)
{
    if (panel != 1)
        return;
    if (!FUpdateDialog) {
        FUpdateDialog = new TUpdateDialog(MakerServers::UpdateUrl(TDvAppSettings(), QString::fromLatin1(kUpdateInfoPath)), this);
        FUpdateDialog->setObjectName(QStringLiteral("WebUpdateWizard1"));
    }
    FUpdateDialog->Open(UpdateAvailable, UpdateVersionText, UpdateDownloadPage);
}

void TForm1::WMWebCheckDone(const TWebCheckResult& result)
{
    if (FWebCheckHandled)
        return;
    FWebCheckHandled = true;
    UpdateAvailable = result.UpdateAvailable;
    UpdateVersionText = result.UpdateVersionText;
    UpdateDownloadPage = result.DownloadPage;
    UpdateBanner();
}

void TForm1::UpdateBanner()
{
    if (UpdateAvailable) {
        FPanel1->SetHtmlText(QStringLiteral("<FONT size=\"14\" face=\"Consolas\" color=\"#ff0044\"><B><blink>Click && get update: ver.")
                             + UpdateVersionText + QStringLiteral("</blink></B></font>"));
        FPanel1->SetButtonLook(true, true);
        return;
    }
    QString text = QStringLiteral("It's current ver. of VELMO WIFI ESP TOOLS ") + FVersionText;
    if (UpdateVersionText.isEmpty())
        text += QStringLiteral(" (web check error)");
    FPanel1->SetText(text);
}

// ---------------------------------------------------------------------------------------------
// events

void TForm1::customEvent(QEvent* e)
{
    if (e->type() == TWebCheckDoneEvent::EventType()) {
        WMWebCheckDone(static_cast<TWebCheckDoneEvent*>(e)->Result);
        return;
    }
    QMainWindow::customEvent(e);
}

bool TForm1::eventFilter(QObject* watched, QEvent* e)
{
    if (watched == Label10 && e->type() == QEvent::MouseButtonDblClick) {
        Label10DblClick();
        return true;
    }
    if ((watched == Image3 || watched == Image4) && e->type() == QEvent::MouseButtonPress) {
        if (watched == Image3)
            Image3MouseDown(static_cast<QMouseEvent*>(e));
        else
            Image4MouseDown(static_cast<QMouseEvent*>(e));
        return true;
    }
    if (watched == imgVelmoLOGO || watched == lbVelmoWeb || watched == imgPythonInstall || watched == lbPythonInstall
        || watched == imgWinHELP || watched == imgPDF)
        return pointerFeedback(watched, e);
    return QMainWindow::eventFilter(watched, e);
}

void TForm1::showEvent(QShowEvent* e)
{
    QMainWindow::showEvent(e);
    if (!FFirstShowDone) {
        FFirstShowDone = true;
        Fota->FormFirstShow(cbxAutostart->isChecked(), PageControl->currentIndex());
    }
}

void TForm1::closeEvent(QCloseEvent* e)
{
    FormClose();
    e->accept();
}

void TForm1::FormClose()
{
    if (FClosed)
        return;
    FClosed = true;
    // One write of the settings file for all of them.
    QList<TDvSetting> values;
    for (const TSettingControl& s : SettingControls()) {
        if (s.SavedAtClose)
            values.append({s.Key, controlValue(s.Control, s.Key->Default)});
    }
    DvFormSR1->Settings().Save(values);
    AppClosing = true;
    Flash->Shutdown();
    DvUDPS1->OwnerCloseHandler();
    bool canClose = true;
    DvComPort1->OwnerCloseQuery(canClose);
    emit Closing();
}

TForm1::~TForm1()
{
    DvFormSR1->DoFormDestroy();
    if (Form1 == this)
        Form1 = nullptr;
}
