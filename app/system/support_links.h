#pragma once
// The ways out to the maker: the support chat, the web site, the download service of new
// releases, and the program file to copy to another computer. The addresses and the support
// number are settings of the build that the environment can override (TPOS_DOWNLOAD_URL,
// TPOS_WEBSITE_URL, TPOS_CHAT_URL, TPOS_SUPPORT_NUMBER, TPOS_SUPPORT_NUMBER_DISPLAY). Every
// opening goes through the link opener, which takes only http, https and file addresses; each
// returns once the system's program has been started and throws when it could not be.
#include <QString>
#include <QUrl>

namespace tpos {

class LinkOpener;

// The running version without its build number ("3.4.0").
QString runningVersion();

// The download service's base address, without a trailing slash.
QString downloadBaseUrl();
QString websiteUrl();
QString chatBaseUrl();
// The support number in international digits (the chat link) and as shown to people.
QString supportNumber();
QString supportNumberDisplay();

// The chat link: only the digits of the number, "961" put in front (in place of one leading
// "0") unless the digits begin with it, then "?text=" and the text percent-encoded as UTF-8.
QString whatsAppLink(const QString& number, const QString& text);

void openExternalLink(const QString& address);
void openWhatsApp(const QString& number, const QString& text);
// The support chat with a greeting asking for support.
void contactDeveloper();
void openWelvaTechWebsite();
// Shows the running program file in the file manager.
void shareApplication();

// Replaces the system's opener (tests); none puts it back.
void setLinkOpenerForTesting(LinkOpener* opener);

}  // namespace tpos
