/*
 * Composes the support and download addresses and hands what is to be opened to a link opener.
 * Settings are read from the environment again at each call, with the build's macros as fallback.
 * The chat link is built from them, and each opening ends at one opener, the system's unless a
 * replacement is set.
 */
#include "system/support_links.h"

#include <QCoreApplication>

#include "system/link_opener.h"

#ifndef TPOS_DOWNLOAD_URL_DEFAULT
#define TPOS_DOWNLOAD_URL_DEFAULT "https://welvatech.com/downloads/tolvane-pos"
#endif
#ifndef TPOS_WEBSITE_URL_DEFAULT
#define TPOS_WEBSITE_URL_DEFAULT "https://welvatech.com"
#endif
#ifndef TPOS_CHAT_URL_DEFAULT
#define TPOS_CHAT_URL_DEFAULT "https://wa.me"
#endif
#ifndef TPOS_SUPPORT_NUMBER_DEFAULT
#define TPOS_SUPPORT_NUMBER_DEFAULT "96170123456"
#endif
#ifndef TPOS_SUPPORT_NUMBER_DISPLAY_DEFAULT
#define TPOS_SUPPORT_NUMBER_DISPLAY_DEFAULT "+961 70 123 456"
#endif
#ifndef TPOS_APP_VERSION
#define TPOS_APP_VERSION "0.0.0"
#endif

namespace tpos {
namespace {

// Borrowed, never deleted here: a replacement has to stay alive until null is set again.
LinkOpener* openerOverride = nullptr;

LinkOpener& opener() { return openerOverride != nullptr ? *openerOverride : LinkOpener::system(); }

// A variable that is empty or holds only blanks counts as unset, so the environment cannot blank a
// setting.
QString configured(const char* variable, const char* fallback) {
    const QString value = qEnvironmentVariable(variable).trimmed();
    return value.isEmpty() ? QString::fromUtf8(fallback) : value;
}

// Takes off repeated slashes too; whatsAppLink puts in its own, and one left here would double it.
QString withoutTrailingSlash(QString address) {
    while (address.endsWith(u'/')) address.chop(1);
    return address;
}

}  // namespace

// "3.4.0+17" gives "3.4.0"; a version without a plus comes back whole.
QString runningVersion() { return QString::fromUtf8(TPOS_APP_VERSION).section(u'+', 0, 0); }

QString downloadBaseUrl() { return withoutTrailingSlash(configured("TPOS_DOWNLOAD_URL", TPOS_DOWNLOAD_URL_DEFAULT)); }
QString websiteUrl() { return configured("TPOS_WEBSITE_URL", TPOS_WEBSITE_URL_DEFAULT); }
QString chatBaseUrl() { return withoutTrailingSlash(configured("TPOS_CHAT_URL", TPOS_CHAT_URL_DEFAULT)); }
QString supportNumber() { return configured("TPOS_SUPPORT_NUMBER", TPOS_SUPPORT_NUMBER_DEFAULT); }
QString supportNumberDisplay() {
    return configured("TPOS_SUPPORT_NUMBER_DISPLAY", TPOS_SUPPORT_NUMBER_DISPLAY_DEFAULT);
}

QString whatsAppLink(const QString& number, const QString& text) {
    QString digits;
    for (QChar c : number) {
        if (c >= u'0' && c <= u'9') digits += c;
    }
    // "03 111 222" has become "03111222" here: it loses its 0 and ends as "9613111222", while
    // "+961 3 111 222" gives the same digits and is left alone.
    if (!digits.startsWith(QLatin1String("961"))) {
        if (digits.startsWith(u'0')) digits.remove(0, 1);
        digits.prepend(QLatin1String("961"));
    }
    // As a URI component: everything but letters, digits and - _ . ! ~ * ' ( ) is encoded.
    const QByteArray encoded = text.toUtf8().toPercentEncoding("!*'()");
    // The encoded text is plain ASCII, so Latin-1 loses nothing, and an "&" or "#" in the message
    // cannot cut the parameter short.
    return chatBaseUrl() + u'/' + digits + QStringLiteral("?text=") + QString::fromLatin1(encoded);
}

void openExternalLink(const QString& address) { opener().openLink(QUrl(address)); }

void openWhatsApp(const QString& number, const QString& text) { openExternalLink(whatsAppLink(number, text)); }

void contactDeveloper() {
    openWhatsApp(supportNumber(), QStringLiteral("مرحبًا، أحتاج إلى مساعدة من الدعم الفني في برنامج Tolvane POS"));
}

void openWelvaTechWebsite() { openExternalLink(websiteUrl()); }

void shareApplication() { opener().showInFolder(QCoreApplication::applicationFilePath()); }

void setLinkOpenerForTesting(LinkOpener* opener) { openerOverride = opener; }

}  // namespace tpos
