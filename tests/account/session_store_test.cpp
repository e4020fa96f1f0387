// The Windows session file through a fake PowerShell, the keyring's fallback, and the platform
// address rule.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "account/platform_address.h"
#include "account/session_store.h"
#include "account/windows_secret.h"
#include "support/fake_process_runner.h"
#include "support/temp_db.h"

namespace tpos::test {
namespace {

TEST(WindowsSecretTest, WriteHandsPathAndValueToPowerShellThroughTheEnvironment) {
    TempFolder folder;
    const std::string path = folder.file("Tolvane POS/account.session");
    FakeProcessRunner shell;
    wait(writeWindowsSecret(path, R"({"access_token":"سر"})", shell));
    EXPECT_TRUE(QDir(QString::fromStdString(folder.file("Tolvane POS"))).exists());
    ASSERT_EQ(shell.calls.size(), 1u);
    const ProcessRequest& request = shell.last().request;
    EXPECT_FALSE(shell.last().detached);
    EXPECT_EQ(request.program, "powershell.exe");
    ASSERT_EQ(request.arguments.size(), 3);
    EXPECT_EQ(request.arguments[0], "-NoProfile");
    EXPECT_EQ(request.arguments[1], "-Command");
    EXPECT_EQ(request.arguments[2].split('\n').size(), 4);
    EXPECT_TRUE(request.arguments[2].contains("ProtectedData]::Protect($bytes, $null"));
    EXPECT_TRUE(request.arguments[2].contains("DataProtectionScope]::CurrentUser"));
    EXPECT_FALSE(request.arguments.join(' ').contains("access_token"));
    EXPECT_EQ(request.environment.keys(), QStringList({"TPOS_PATH", "TPOS_VALUE"}));
    EXPECT_EQ(request.environment.value("TPOS_PATH").toStdString(), path);
    EXPECT_EQ(QByteArray::fromBase64(request.environment.value("TPOS_VALUE").toLatin1()),
              QByteArray(R"({"access_token":"سر"})"));

    shell.answerAlways(exited(1, {}, "  access denied \r\n"));
    try {
        wait(writeWindowsSecret(path, "x", shell));
        FAIL() << "a failed write passed";
    } catch (const WindowsSecretException& e) {
        EXPECT_EQ(e.message(), "تعذر حفظ البيانات بأمان على هذا الجهاز: access denied");
    }
    shell.answerAlways({.started = false, .errorString = "not found"});
    EXPECT_THROW(wait(writeWindowsSecret(path, "x", shell)), std::runtime_error);
}

TEST(WindowsSecretTest, ReadReturnsTheOutputOrNothing) {
    TempFolder folder;
    const std::string path = folder.file("account.session");
    FakeProcessRunner shell;
    EXPECT_FALSE(wait(readWindowsSecret(path, shell)));
    EXPECT_TRUE(shell.calls.empty());  // no file, no process

    QFile file(QString::fromStdString(path));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("protected bytes");
    file.close();
    struct Case {
        ProcessOutcome outcome;
        std::optional<std::string> result;
    };
    const Case cases[] = {
        {exited(0, " {\"a\":\"ب\"}\n"), std::string(" {\"a\":\"ب\"}\n")},  // untrimmed
        {exited(0, " \r\n"), std::nullopt},
        {exited(1, "{}", "bad key"), std::nullopt},
        {{.started = false, .errorString = "no powershell"}, std::nullopt},
    };
    for (const Case& c : cases) {
        shell.answerAlways(c.outcome);
        EXPECT_EQ(wait(readWindowsSecret(path, shell)), c.result);
    }
    const ProcessRequest& request = shell.last().request;
    EXPECT_EQ(request.arguments[2].split('\n').size(), 5);
    EXPECT_TRUE(request.arguments[2].contains("::Unprotect($bytes, $null"));
    EXPECT_EQ(request.environment.keys(), QStringList({"TPOS_PATH"}));
    EXPECT_EQ(request.environment.value("TPOS_PATH").toStdString(), path);

    WindowsSessionStore store(path, shell);
    wait(store.clear());
    EXPECT_FALSE(QFile::exists(QString::fromStdString(path)));
}

TEST(WindowsSecretTest, FileLocationFollowsAppDataThenUserProfile) {
    const QByteArray appData = qgetenv("APPDATA");
    const QByteArray profile = qgetenv("USERPROFILE");
    qputenv("APPDATA", "C:\\Users\\sami\\AppData\\Roaming");
    qputenv("USERPROFILE", "C:\\Users\\sami");
    EXPECT_EQ(windowsSecretPath(), "C:\\Users\\sami\\AppData\\Roaming\\Tolvane POS\\account.session");
    qunsetenv("APPDATA");
    EXPECT_EQ(windowsSecretPath(), "C:\\Users\\sami\\Tolvane POS\\account.session");
    qunsetenv("USERPROFILE");
    EXPECT_EQ(windowsSecretPath(), QDir::currentPath().toStdString() + "\\Tolvane POS\\account.session");
    if (!appData.isNull()) qputenv("APPDATA", appData);
    if (!profile.isNull()) qputenv("USERPROFILE", profile);
}

TEST(KeychainSessionStoreTest, WithoutAKeyringTheSessionStaysInMemory) {
    // No session bus: the keyring cannot be reached, as on a machine where none runs.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tolvane-test-bus");
    KeychainSessionStore store("Tolvane POS test", "account.session");
    EXPECT_FALSE(wait(store.read()));
    wait(store.write(R"({"refresh_token":"kept-in-memory"})"));
    EXPECT_TRUE(store.usingMemory());
    EXPECT_EQ(wait(store.read()), R"({"refresh_token":"kept-in-memory"})");
    wait(store.clear());
    EXPECT_FALSE(wait(store.read()));
}

TEST(PlatformAddressTest, OnlyHttpsOrLoopback) {
    struct Case {
        const char* address;
        const char* result;  // null when refused
    };
    const Case cases[] = {
        {"https://platform.example.com", "https://platform.example.com"},
        {"https://platform.example.com/", "https://platform.example.com"},
        {"https://platform.example.com:8443", "https://platform.example.com:8443"},
        {"http://127.0.0.1:8640", "http://127.0.0.1:8640"},
        {"http://127.8.9.10:1", "http://127.8.9.10:1"},
        {"http://localhost:8640", "http://localhost:8640"},
        {"http://[::1]:8640", "http://[::1]:8640"},
        {"http://192.168.1.20:8640", nullptr},
        {"http://platform.example.com", nullptr},
        {"http://127.0.0.1.example.com", nullptr},
        {"ftp://127.0.0.1", nullptr},
        {"https://user:pw@platform.example.com", nullptr},
        {"https://platform.example.com?x=1", nullptr},
        {"platform.example.com", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        if (c.result == nullptr) {
            EXPECT_THROW(checkedPlatformAddress(c.address), PlatformAddressRefused) << c.address;
        } else {
            EXPECT_EQ(checkedPlatformAddress(c.address), c.result);
        }
    }
    // The refusal names the address, but not a password written into it.
    try {
        checkedPlatformAddress("https://sami:Sesame-77@platform.example.com");
        FAIL() << "an address with a password was taken";
    } catch (const PlatformAddressRefused& e) {
        EXPECT_EQ(std::string(e.what()).find("Sesame-77"), std::string::npos) << "the refusal shows the password";
        EXPECT_NE(std::string(e.what()).find("platform.example.com"), std::string::npos);
    }
}

}  // namespace
}  // namespace tpos::test
