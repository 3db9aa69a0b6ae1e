// The reference bench_startup measures the program against: a bare Qt main window with four tab
// pages and a text console, started and shown the same way. Run by bench_startup, not by hand.
#include "StartupProbe.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QVBoxLayout>

int main(int argc, char** argv)
{
    QElapsedTimer t;
    t.start();
    if (qgetenv("QT_QPA_PLATFORM").isEmpty())
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QMainWindow window;
    auto* central = new QWidget(&window);
    auto* column = new QVBoxLayout(central);
    auto* pages = new QTabWidget(central);
    for (const char* name : {"FOTA", "RS232", "INFO", "Service"})
        pages->addTab(new QWidget(pages), QString::fromLatin1(name));
    column->addWidget(pages);
    auto* console = new QPlainTextEdit(central);
    console->setReadOnly(true);
    console->appendPlainText(QStringLiteral("ready"));
    column->addWidget(console, 1);
    window.setCentralWidget(central);
    window.resize(632, 600);
    window.show();
    StartupProbe::TFirstFrame probe(&window, t);
    return app.exec();
}
