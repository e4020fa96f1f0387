// The version comparison, the chat link and the update check against a download service on
// this computer.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include "common/async.h"
#include "shell/app_actions.h"
#include "support/fake_link_opener.h"
#include "system/support_links.h"
#include "ui/form_parts.h"
#include "ui/sheet_dialog.h"

using namespace tpos;

// Checks isNewerVersion and whatsAppLink with tables, then runs the whole update check against a
// local HTTP server. In the update tests SetUp points TPOS_DOWNLOAD_URL at DownloadService,
// check() starts the check detached, dialogShown() waits for its dialog, and press() clicks a
// button and waits until the check has ended. The reply must be set before check(), and an open
// dialog must be answered before the next one. FakeLinkOpener records what would have been opened,
// so the tests can compare links without starting a browser.
TEST(UpdateCheck, VersionsCompareByTheirFirstThreeNumbers) {
    // Parts compare as numbers, so 3.10.0 beats 3.4.0 although "1" sorts before "4" as text.
    // Missing parts count as zero: 3.5 is newer, 3.4 is equal. A fourth part or a "+54" suffix
    // changes nothing, and "v4.0.0" or an empty text is not newer.
    struct Case {
        const char* version;
        bool newer;
    } cases[] = {
        {"3.4.1", true},  {"3.5", true},       {"4", true},         {"3.10.0", true},  {"3.4", false},
        {"3.4.0", false}, {"3.4.0.9", false},  {"3.4.0+54", false}, {"3.3.12", false}, {"v4.0.0", false},
        {"", false},      {"2.99.99", false},
    };
    // Every expectation in the table is relative to this version, so a version bump means revising
    // the rows too.
    EXPECT_EQ(runningVersion(), "3.4.0");
    for (const Case& c : cases) EXPECT_EQ(isNewerVersion(c.version), c.newer) << c.version;
}

TEST(SupportLinks, TheChatLinkKeepsDigitsAndEncodesTheText) {
    // Non-digits go first, then one leading zero, then 961 is put in front unless the number
    // already starts with it: "03 123 456" becomes 03123456, 3123456, 9613123456. With "00961 3
    // 123456" a zero remains after the drop, so the prefix is added a second time.
    struct Case {
        const char* number;
        const char* text;
        const char* link;
    } cases[] = {
        {"+961 70-123 456", "hi", "https://wa.me/96170123456?text=hi"},
        {"03 123 456", "", "https://wa.me/9613123456?text="},
        {"00961 3 123456", "", "https://wa.me/9610961312345" "6?text="},  // one "0" only is dropped
        {"96170123456", "a b", "https://wa.me/96170123456?text=a%20b"},
        {"70123456", "سلام & ما الخبر?", "https://wa.me/96170123456?text=%D8%B3%D9%84%D8%A7%D9%85%20%26%20%D9%85%D8%A7%20"
                                          "%D8%A7%D9%84%D8%AE%D8%A8%D8%B1%3F"},
    };
    for (const Case& c : cases) {
        const QString link = whatsAppLink(QString::fromUtf8(c.number), QString::fromUtf8(c.text));
        EXPECT_EQ(link, QString::fromUtf8(c.link)) << c.number;
        // A question mark in the text must come out as %3F, leaving the one that starts the query;
        // likewise a bare & would cut the text short.
        EXPECT_EQ(link.count(u'?'), 1) << c.number;
    }

    test::FakeLinkOpener opener;
    contactDeveloper();
    openWelvaTechWebsite();
    shareApplication();
    // Two links, not three: sharing the application goes to folders with the program's path. The
    // ASSERT also guards the indexing below.
    ASSERT_EQ(opener.links.size(), 2);
    EXPECT_TRUE(opener.links[0].startsWith(QStringLiteral("https://wa.me/") + supportNumber() + QStringLiteral("?text=")));
    EXPECT_EQ(opener.links[1], websiteUrl());
    EXPECT_EQ(opener.folders, QStringList{QCoreApplication::applicationFilePath()});
    // From here the opener reports failure, which openWhatsApp has to pass on as an exception.
    opener.fail = true;
    EXPECT_ANY_THROW(openWhatsApp("70123456", "x"));
}

namespace {

// A download service on the loopback address: it answers every request with the same bytes, or
// never answers at all.
class DownloadService : public QObject {
public:
    QByteArray answer;  // empty: never answers
    int requests = 0;
    QByteArray lastRequest;

    DownloadService() {
        // Port 0 lets the system choose a free port, so parallel runs do not collide; base() reads
        // the chosen one back.
        server_.listen(QHostAddress::LocalHost, 0);
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            // One signal can stand for several waiting connections, hence the loop.
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    // A request may arrive in pieces, so bytes are gathered per socket until the
                    // blank line that ends the headers.
                    buffer_[socket] += socket->readAll();
                    if (!buffer_[socket].contains("\r\n\r\n")) return;
                    // Counted before the check for an empty answer, so requests left unanswered
                    // are included.
                    ++requests;
                    lastRequest = buffer_[socket];
                    if (!answer.isEmpty()) {
                        socket->write(answer);
                        // Closes after the pending bytes have been written, so the reply is not
                        // cut off.
                        socket->disconnectFromHost();
                    }
                });
            }
        });
    }
    QString base() const { return QStringLiteral("http://127.0.0.1:%1/tolvane").arg(server_.serverPort()); }

    static QByteArray http(int status, const QByteArray& contentType, const QByteArray& body) {
        // The length counts bytes, not characters, as HTTP requires.
        return "HTTP/1.1 " + QByteArray::number(status) + " X\r\nContent-Type: " + contentType +
               "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    }

private:
    QTcpServer server_;
    QHash<QTcpSocket*, QByteArray> buffer_;
};

// Returns the first visible dialog or null; hidden ones still waiting for deletion are passed
// over.
SheetDialog* openDialog() {
    for (QWidget* top : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<SheetDialog*>(top);
        if (dialog != nullptr && dialog->isVisible()) return dialog;
    }
    return nullptr;
}

struct UpdateCheckTest : ::testing::Test {
    DownloadService service;
    test::FakeLinkOpener opener;
    QWidget page;
    // Set when checkForAppUpdate returns, which for a check with a dialog is after the dialog is
    // answered.
    bool done = false;

    void SetUp() override {
        qputenv("TPOS_DOWNLOAD_URL", service.base().toUtf8());
        page.resize(800, 600);
        page.show();
    }
    // The environment variable and the timeouts belong to the process, so they are reset before
    // other tests run.
    void TearDown() override {
        qunsetenv("TPOS_DOWNLOAD_URL");
        setUpdateCheckTimeoutsForTesting();
        if (SheetDialog* dialog = openDialog()) dialog->reject();
        // Deletes objects queued by deleteLater now, rather than during the next test.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    void check() {
        done = false;
        // The fixture travels as a parameter, not a capture, because the coroutine outlives this
        // temporary lambda.
        startDetached([](UpdateCheckTest* t) -> QCoro::Task<void> {
            co_await checkForAppUpdate(&t->page);
            t->done = true;
        }(this));
    }
    SheetDialog* dialogShown(const QString& name) {
        SheetDialog* found = nullptr;
        // Also ends when the check finishes without a dialog, so that failure is reported at once
        // and not after the full wait. Callers must test the result for null.
        EXPECT_TRUE(QTest::qWaitFor([&] {
            found = openDialog();
            return found != nullptr || done;
        }));
        EXPECT_NE(found, nullptr) << name.toStdString();
        if (found) { EXPECT_EQ(found->objectName(), name); }
        return found;
    }
    void press(SheetDialog* dialog, const char* button) {
        QTest::mouseClick(dialog->findChild<QPushButton*>(button), Qt::LeftButton);
        EXPECT_TRUE(QTest::qWaitFor([&] { return done; }));
    }
};

}  // namespace

TEST_F(UpdateCheckTest, ANewerVersionOffersItsDownloadAndLaterOpensNothing) {
    // The reply names no download link, so the expected one below is built from the service
    // address plus "/windows".
    service.answer = DownloadService::http(200, "application/json", R"({"version":"3.10.0","windowsSize":"84 MB"})");
    check();
    SheetDialog* dialog = dialogShown("updateDialog");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->findChild<QLabel*>("dialogTitle")->text(), QStringLiteral("يتوفر تحديث 3.10.0"));
    EXPECT_EQ(dialog->findChild<QLabel*>("dialogContent")->text(),
              QStringLiteral("الإصدار الحالي 3.4.0\nحجم التنزيل 84 MB\nلن تُحذف بيانات المتجر عند التحديث."));
    press(dialog, "confirmButton");
    EXPECT_EQ(opener.links, QStringList{service.base() + "/windows"});
    EXPECT_TRUE(service.lastRequest.startsWith("GET /tolvane/latest HTTP/1.1"));

    check();
    dialog = dialogShown("updateDialog");
    ASSERT_NE(dialog, nullptr);
    press(dialog, "cancelButton");
    // Still the one link from the first round: cancelling adds none and shows no message.
    EXPECT_EQ(opener.links.size(), 1);
    EXPECT_EQ(visibleMessage(&page), QString());
}

TEST_F(UpdateCheckTest, TheSameOrNoVersionIsUpToDateAndOnlyWebLinksAreOpened) {
    // Without a version there is nothing to compare, so even a reply with a link counts as up to
    // date.
    service.answer = DownloadService::http(200, "application/json", R"({"windows":"https://example.com/x.exe"})");
    check();
    SheetDialog* dialog = dialogShown("upToDateDialog");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->findChild<QLabel*>("dialogContent")->text(), QStringLiteral("لديك أحدث إصدار: 3.4.0"));
    press(dialog, "confirmButton");

    // "4" is newer than 3.4.0, so the dialog appears; the file: link is turned down after
    // confirming, with the failure message.
    service.answer = DownloadService::http(200, "application/json", R"({"version":"4","windows":"file:///tmp/x.exe"})");
    check();
    dialog = dialogShown("updateDialog");
    ASSERT_NE(dialog, nullptr);
    press(dialog, "confirmButton");
    EXPECT_TRUE(opener.links.isEmpty());
    EXPECT_EQ(visibleMessage(&page), QStringLiteral("تعذر التحقق من التحديث. تحقق من الإنترنت وحاول مجددًا."));
}

TEST_F(UpdateCheckTest, FailuresShowOneMessageAndNoDialog) {
    // The short answer limit lets the silent case end after about 300 ms, well inside the
    // 10-second wait below.
    setUpdateCheckTimeoutsForTesting({.connect = std::chrono::milliseconds(2000), .answer = std::chrono::milliseconds(300)});
    // In turn: an error status with a valid body, an array instead of an object, plain text, a
    // byte that is not valid UTF-8, and silence.
    const QByteArray answers[] = {
        DownloadService::http(404, "application/json", R"({"version":"9.0.0"})"),
        DownloadService::http(200, "application/json", R"([{"version":"9.0.0"}])"),
        DownloadService::http(200, "text/plain", "version 9.0.0"),
        DownloadService::http(200, "application/json", "{\"version\":\"9.0.0\xff\"}"),
        QByteArray(),  // never answers
    };
    for (const QByteArray& answer : answers) {
        service.answer = answer;
        check();
        EXPECT_TRUE(QTest::qWaitFor([&] { return done; }, 10000)) << answer.constData();
        EXPECT_EQ(openDialog(), nullptr);
        EXPECT_EQ(visibleMessage(&page), QStringLiteral("تعذر التحقق من التحديث. تحقق من الإنترنت وحاول مجددًا."))
            << answer.constData();
        EXPECT_TRUE(opener.links.isEmpty());
    }
    // One request for each of the five answers, so a failed check is not retried.
    EXPECT_EQ(service.requests, 5);
}
