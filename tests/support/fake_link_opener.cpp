/*
 * Takes the place of the system's link opener while it lives. Its destructor sets null whatever
 * was set before, so the lifetimes of two fakes must not overlap.
 */
#include "support/fake_link_opener.h"

#include "common/errors.h"
#include "system/support_links.h"

namespace tpos::test {

FakeLinkOpener::FakeLinkOpener() { setLinkOpenerForTesting(this); }

FakeLinkOpener::~FakeLinkOpener() { setLinkOpenerForTesting(nullptr); }

void FakeLinkOpener::openLink(const QUrl& address) {
    // Throws before recording, so links holds only addresses that passed.
    if (fail || !isOpenableLink(address)) throw BadState("تعذر فتح " + address.toString().toStdString());
    links << address.toString(QUrl::FullyEncoded);
}

void FakeLinkOpener::showInFolder(const QString& path) {
    if (fail) throw BadState("تعذر فتح " + path.toStdString());
    folders << path;
}

}  // namespace tpos::test
