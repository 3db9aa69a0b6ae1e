// manualpdf: renders the manual's HTML pages into one PDF file at build time.
//
//   manualpdf <output.pdf> <title> <style sheet> <page.html>...
//
// Each page starts on a new sheet; links between pages become links inside the document.
// Runs without a display (QT_QPA_PLATFORM=offscreen). Exit code 0 on success, 1 otherwise.
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QRegularExpression>
#include <QTextDocument>

#include <cstdio>

namespace {

// Every failure after the argument check ends the program here, so no later step runs on bad
// input.
[[noreturn]] void Fail(const QString& Message)
{
    std::fprintf(stderr, "manualpdf: %s\n", qPrintable(Message));
    std::exit(1);
}

// Each file is decoded as UTF-8, whatever its own meta tags say.
QString ReadText(const QString& FileName)
{
    QFile File(FileName);
    if (!File.open(QIODevice::ReadOnly))
        Fail(QStringLiteral("cannot read \"%1\": %2").arg(FileName, File.errorString()));
    return QString::fromUtf8(File.readAll());
}

// The inside of <body>, with its first heading opening a new sheet (except on the first page)
// and carrying the page's anchor.
QString PageBody(const QString& FileName, bool NewSheet)
{
    const QString Html = ReadText(FileName);
    // The greedy capture with DotMatchesEverything takes everything from the first opening body
    // tag to the last closing one.
    static const QRegularExpression Body(QStringLiteral("<body[^>]*>(.*)</body>"),
                                         QRegularExpression::DotMatchesEverythingOption
                                             | QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch Match = Body.match(Html);
    if (!Match.hasMatch())
        Fail(QStringLiteral("\"%1\" has no <body>").arg(FileName));
    QString Content = Match.captured(1);

    // Links with an anchor keep only the anchor, dropping the page name. Plain page links become
    // "#page", which matches the anchor inserted below. Example: href="setup.html" becomes
    // href="#setup".
    static const QRegularExpression PageLinkWithAnchor(QStringLiteral("href=\"[A-Za-z0-9_-]+\\.html#"));
    static const QRegularExpression PageLink(QStringLiteral("href=\"([A-Za-z0-9_-]+)\\.html\""));
    Content.replace(PageLinkWithAnchor, QStringLiteral("href=\"#"));
    Content.replace(PageLink, QStringLiteral("href=\"#\\1\""));

    // The search is case-sensitive, so an "<H1" heading is not found.
    const qsizetype Heading = Content.indexOf(QLatin1String("<h1"));
    if (Heading < 0)
        Fail(QStringLiteral("\"%1\" has no <h1> heading").arg(FileName));
    const qsizetype HeadingEnd = Content.indexOf(QLatin1Char('>'), Heading);
    // The anchor goes in first because it sits after Heading. Inserting the style first would
    // shift the position HeadingEnd points to.
    Content.insert(HeadingEnd + 1, QStringLiteral("<a name=\"%1\"></a>").arg(QFileInfo(FileName).completeBaseName()));
    if (NewSheet)
        Content.insert(Heading + 3, QStringLiteral(" style=\"page-break-before: always\""));
    return Content;
}

}

int main(int argc, char* argv[])
{
    QGuiApplication App(argc, argv);
    // mid(1) drops the program's own name.
    const QStringList Args = App.arguments().mid(1);
    if (Args.size() < 4) {
        std::fprintf(stderr, "usage: manualpdf <output.pdf> <title> <style sheet> <page.html>...\n");
        return 2;
    }
    const QString Output = Args[0];
    const QString Title = Args[1];

    QString Body;
    // Pages start at index 3, and only pages after the first get a sheet break.
    for (qsizetype I = 3; I < Args.size(); ++I)
        Body += PageBody(Args[I], I > 3);

    QTextDocument Document;
    // These are set before setHtml so the style sheet and font apply to the text it inserts.
    Document.setDefaultStyleSheet(ReadText(Args[2]));
    Document.setDefaultFont(QFont(QStringLiteral("DejaVu Sans"), 10));
    Document.setMetaInformation(QTextDocument::DocumentTitle, Title);
    // The title is escaped while the pages go in as HTML. One arg call fills %1 and %2 together,
    // so a "%" inside a page is left alone.
    Document.setHtml(QStringLiteral("<html><head><title>%1</title></head><body>%2</body></html>")
                         .arg(Title.toHtmlEscaped(), Body));

    // The old file is removed so the check below cannot pass on a PDF from an earlier run.
    QFile::remove(Output);
    {
        QPdfWriter Writer(Output);
        Writer.setTitle(Title);
        Writer.setCreator(QStringLiteral("VelmoWiFiTools build"));
        Writer.setPageSize(QPageSize(QPageSize::A4));
        Writer.setPageMargins(QMarginsF(15, 15, 15, 15), QPageLayout::Millimeter);
        Writer.setResolution(300);
        Document.print(&Writer);
    }
    QFile Written(Output);
    if (!Written.open(QIODevice::ReadOnly) || !Written.read(4).startsWith("%PDF"))
        Fail(QStringLiteral("no PDF was written to \"%1\"").arg(Output));
    return 0;
}
