// tolvane-platform: the shop platform server.
//   tolvane-platform [--listen 127.0.0.1:8640] [--data FILE]
// Without --data the state is kept in memory and lost at exit.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QHostAddress>

#include <cstdio>
#include <exception>

#include "server/platform_server.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("tolvane-platform");

    QCommandLineParser parser;
    parser.setApplicationDescription("The Tolvane POS shop platform: accounts, members, devices and sessions.");
    parser.addHelpOption();
    parser.addOption({"listen", "Address and port to listen on (port 0 takes a free one).", "host:port",
                      "127.0.0.1:8640"});
    parser.addOption({"data", "SQLite file holding the platform's state (in memory when absent).", "file"});
    parser.process(app);

    const QString listen = parser.value("listen");
    const qsizetype colon = listen.lastIndexOf(':');
    bool portOk = false;
    const uint port = colon > 0 ? listen.mid(colon + 1).toUInt(&portOk) : 0;
    QString host = colon > 0 ? listen.left(colon) : QString();
    if (host.startsWith('[') && host.endsWith(']')) host = host.mid(1, host.size() - 2);
    const QHostAddress address(host);
    if (!portOk || port > 65535 || address.isNull()) {
        std::fprintf(stderr, "tolvane-platform: --listen wants HOST:PORT with a numeric address, not %s\n",
                     qPrintable(listen));
        return 2;
    }

    try {
        tpos::platform::PlatformServer server(parser.value("data").toStdString());
        if (!server.listen(address, static_cast<quint16>(port))) {
            std::fprintf(stderr, "tolvane-platform: cannot listen on %s: %s\n", qPrintable(listen),
                         qPrintable(server.errorString()));
            return 1;
        }
        std::fprintf(stderr, "tolvane-platform listening on %s\n", server.baseUrl().c_str());
        std::fflush(stderr);
        return QCoreApplication::exec();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tolvane-platform: %s\n", e.what());
        return 1;
    }
}
