// Links and the file manager: only http, https and file addresses are opened; the Windows form's
// command lines, and the desktop form through Qt's own opener.
#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QObject>
#include <QUrl>

#include "common/errors.h"
#include "print_fixture.h"
#include "system/link_opener.h"

namespace tpos::test {
namespace {

TEST(LinkOpenerTest, OnlyWebAndFileAddresses) {
    struct Case {
        const char* address;
        bool opened;
    };
    const Case cases[] = {
        {"https://wa.me/96170000000?text=%D9%85%D8%B1%D8%AD%D8%A8%D8%A7", true},
        {"http://example.com/a&b", true},
        {"HTTPS://EXAMPLE.COM", true},
        {"file:///home/sami/Documents/Tolvane%20POS/Invoices/sale-1.pdf", true},
        {"javascript:alert(1)", false},
        {"ftp://example.com/x", false},
        {"mailto:someone@example.com", false},
        {"ms-settings:printers", false},
        {"http:///nohost", false},
        {"file:", false},
        {"C:/Windows/System32/calc.exe", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(isOpenableLink(QUrl(c.address)), c.opened) << c.address;
}

TEST(LinkOpenerTest, WindowsStartsLinksQuotedAndFilesInExplorer) {
    FakeProcessRunner runner;
    WindowsLinkOpener opener(runner);
    opener.openLink(QUrl("https://example.com/search?q=a&b=c"));
    EXPECT_TRUE(runner.last().detached);
    EXPECT_EQ(runner.last().request.program, "cmd");
    EXPECT_EQ(runner.last().request.arguments, QStringList({"/c", "start", ""}));
    // cmd ends a command at a bare &, so the address must stay inside quotes. QProcess would not
    // quote an argument for its & alone; native arguments reach the command line exactly as
    // written.
    EXPECT_EQ(runner.last().request.nativeArguments, "\"https://example.com/search?q=a&b=c\"");
    opener.openLink(QUrl::fromLocalFile("/home/sami/Invoices/Quelmora-Barcode-123.html"));
    EXPECT_EQ(runner.last().request.nativeArguments,
              "\"" + QDir::toNativeSeparators("/home/sami/Invoices/Quelmora-Barcode-123.html") + "\"");
    // A double quote never reaches the command interpreter; a refused scheme starts nothing.
    runner.calls.clear();
    EXPECT_THROW(opener.openLink(QUrl::fromLocalFile("/home/sami/a\"&calc.html")), BadState);
    EXPECT_THROW(opener.openLink(QUrl("javascript:alert(1)")), BadState);
    // The calls were cleared before the two refusals, so an entry here could only come from one of
    // them.
    EXPECT_TRUE(runner.calls.empty());

    opener.showInFolder("/home/sami/Invoices/sale-1.pdf");
    EXPECT_TRUE(runner.last().detached);
    EXPECT_EQ(runner.last().request.program, "explorer.exe");
    // The path is an argument of its own: joined to /select, a path with spaces would have the
    // quotes placed around both.
    EXPECT_EQ(runner.last().request.arguments,
              QStringList({"/select,", QDir::toNativeSeparators("/home/sami/Invoices/sale-1.pdf")}));
    runner.detachedStarts = false;
    EXPECT_THROW(opener.showInFolder("/x.pdf"), BadState);
}

// Catches what Qt's opener would hand to the desktop.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public Q_SLOTS:
    // setUrlHandler finds this by the name "open" and passes one QUrl, so it has to stay a slot
    // with that signature.
    void open(const QUrl& url) { opened << url; }
};

TEST(LinkOpenerTest, DesktopOpensLinksAndTheCopysFolder) {
    UrlCatcher catcher;
    // javascript gets a handler too, so a link that slipped past the refusal would show up in the
    // catcher's list.
    for (const char* scheme : {"file", "https", "javascript"}) QDesktopServices::setUrlHandler(scheme, &catcher, "open");
    DesktopLinkOpener opener;
    opener.openLink(QUrl("https://example.com/"));
    opener.showInFolder("/home/sami/Documents/Tolvane POS/Invoices/sale-1.pdf");
    EXPECT_THROW(opener.openLink(QUrl("javascript:alert(1)")), BadState);
    // Handlers are registered for the whole process, so they are taken back before the catcher
    // goes out of scope.
    for (const char* scheme : {"file", "https", "javascript"}) QDesktopServices::unsetUrlHandler(scheme);
    EXPECT_EQ(catcher.opened, (QList<QUrl>{QUrl("https://example.com/"),
                                           QUrl::fromLocalFile("/home/sami/Documents/Tolvane POS/Invoices")}));
}

}  // namespace
}  // namespace tpos::test

#include "link_opener_test.moc"
