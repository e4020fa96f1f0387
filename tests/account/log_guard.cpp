// Captures every message the test program logs and checks, once all its tests have run, that no
// password or token of the accounts they used appears in it.
#include <gtest/gtest.h>

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include "account_fixture.h"

namespace tpos::test {
namespace {

QStringList& capturedLog() {
    static QStringList log;
    return log;
}

QtMessageHandler previousHandler = nullptr;

void capture(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    capturedLog() << message;
    if (previousHandler != nullptr) previousHandler(type, context, message);
}

class LogGuard : public ::testing::Environment {
public:
    void SetUp() override { previousHandler = qInstallMessageHandler(capture); }
    void TearDown() override {
        qInstallMessageHandler(previousHandler);
        const QString log = capturedLog().join('\n');
        for (const std::string& secret : rememberedSecrets()) {
            if (secret.size() < 6) continue;  // too short to tell apart from ordinary text
            EXPECT_FALSE(log.contains(QString::fromStdString(secret))) << "the log shows a password or token";
        }
    }
};

[[maybe_unused]] ::testing::Environment* const guard = ::testing::AddGlobalTestEnvironment(new LogGuard);

}  // namespace
}  // namespace tpos::test
