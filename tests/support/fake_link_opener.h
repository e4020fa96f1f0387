#pragma once
// A link opener that opens nothing: it records the addresses and paths it was given, and fails
// like the system's when told to.
#include <QStringList>

#include "system/link_opener.h"

namespace tpos::test {

class FakeLinkOpener : public LinkOpener {
public:
    // Put in place of the system's opener for the fake's lifetime.
    FakeLinkOpener();
    ~FakeLinkOpener() override;

    void openLink(const QUrl& address) override;
    void showInFolder(const QString& path) override;

    QStringList links;    // as given, fully encoded
    QStringList folders;  // the paths shown
    bool fail = false;
};

}  // namespace tpos::test
