// tolvane-platform: the shop platform server.
//   tolvane-platform [--listen 127.0.0.1:8640] [--data FILE] [--create] [--assistant-monthly-limit N]
//                    [--model-endpoint URL [--model-key-file FILE] [--model-name NAME]]
// Without --data the state is kept in memory and lost at exit. Without --model-endpoint the
// assistant relay answers that it is not configured. SIGTERM and SIGINT stop it
// cleanly: the requests already received are answered and the data file is closed.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QHostAddress>
#include <QSocketNotifier>
#include <QUrl>

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <exception>
#include <memory>

#include "server/platform_server.h"

namespace {

// Global because a signal handler gets no context: the handler writes to end 1, the notifier in
// main reads end 0.
int signalPipe[2] = {-1, -1};

// May run between any two instructions of the program, so it keeps to write(), one of the few
// calls allowed there; Qt calls, allocation and stdio are not.
void onStopSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
}

// The signal only writes a byte; the event loop reads it and stops the server in its own time.
bool watchStopSignals() {
    // The pair comes before the handlers, which would otherwise write to descriptor -1.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0) return false;
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    return ::sigaction(SIGTERM, &action, nullptr) == 0 && ::sigaction(SIGINT, &action, nullptr) == 0;
}

// Raises the open-file limit as far as allowed and keeps the connection cap well below it, so
// the files, the database and the listener always have descriptors left.
int connectionCapForFileLimit(int wanted) {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return wanted;
    if (limit.rlim_cur < limit.rlim_max) {
        // The raise may be refused, so the limit is read again and the cap counts with what really
        // holds.
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
        ::getrlimit(RLIMIT_NOFILE, &limit);
    }
    // Has to leave before the arithmetic: on Linux the infinite value becomes -1 as a long long,
    // and the clamp would give 1.
    if (limit.rlim_cur == RLIM_INFINITY) return wanted;
    const long long spare = 64;
    // With a limit of 1024, a wish for 2000 becomes 960 and one for 500 stays 500; a limit of 40
    // still gives 1. The wanted number must be at least 1, as the clamp needs its bounds in order.
    return static_cast<int>(std::clamp<long long>(static_cast<long long>(limit.rlim_cur) - spare, 1, wanted));
}

}  // namespace

// Checks the option values first and leaves with 2 on a bad one, before any server exists; a
// failure while starting or running gives 1, and a clean stop the event loop's own code.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("tolvane-platform");

    QCommandLineParser parser;
    parser.setApplicationDescription("The Tolvane POS shop platform: accounts, members, devices and sessions.");
    parser.addHelpOption();
    parser.addOption({"listen", "Address and port to listen on (port 0 takes a free one).", "host:port",
                      "127.0.0.1:8640"});
    parser.addOption({"data", "SQLite file holding the platform's state (in memory when absent).", "file"});
    parser.addOption({"create", "Begin a new platform in the data file even when it exists and is empty."});
    parser.addOption({"assistant-monthly-limit", "Answered assistant requests per shop and month (default 500).", "n",
                      "500"});
    parser.addOption({"model-endpoint", "Address the assistant's model requests are posted to (https, or http on "
                      "a loopback address).", "url"});
    parser.addOption({"model-key-file", "File whose first line is the model endpoint's key (sent as a bearer "
                      "token).", "file"});
    parser.addOption({"model-name", "The model named in each request to the endpoint.", "name"});
    // Ends the process itself after --help or on an unknown option, so the code below sees known
    // options.
    parser.process(app);

    bool limitOk = false;
    const int monthlyLimit = parser.value("assistant-monthly-limit").toInt(&limitOk);
    if (!limitOk || monthlyLimit < 0) {
        std::fprintf(stderr, "tolvane-platform: --assistant-monthly-limit wants a whole number of 0 or more\n");
        return 2;
    }
    std::unique_ptr<tpos::platform::ModelBackend> model;
    if (parser.isSet("model-endpoint")) {
        tpos::platform::HttpModelOptions modelOptions;
        modelOptions.endpoint = QUrl(parser.value("model-endpoint"), QUrl::StrictMode);
        const QUrl& url = modelOptions.endpoint;
        // QHostAddress reads numeric addresses and no names, so "localhost" is compared as text.
        const bool loopback = QHostAddress(url.host()).isLoopback() || url.host() == "localhost";
        if (!url.isValid() || url.host().isEmpty() ||
            !(url.scheme() == "https" || (url.scheme() == "http" && loopback))) {
            // The key would cross the network in the clear.
            std::fprintf(stderr, "tolvane-platform: --model-endpoint wants an https address (http only on a "
                                 "loopback address)\n");
            return 2;
        }
        // Caught here rather than below so that an unreadable key file counts as a bad option
        // value and gives 2.
        try {
            if (parser.isSet("model-key-file")) {
                modelOptions.key = tpos::platform::HttpModelBackend::readKeyFile(parser.value("model-key-file"));
            }
        } catch (const std::exception& e) {
            std::fprintf(stderr, "tolvane-platform: %s\n", e.what());
            return 2;
        }
        // Empty when the option is absent; the backend then leaves the model out of its requests.
        modelOptions.model = parser.value("model-name").toStdString();
        model = std::make_unique<tpos::platform::HttpModelBackend>(std::move(modelOptions));
    }

    const QString listen = parser.value("listen");
    // The last colon splits, since an IPv6 address has its own: "[::1]:8640" gives "[::1]" and
    // 8640, and the brackets are taken off for QHostAddress. A text that starts with its only
    // colon has no host and is refused.
    const qsizetype colon = listen.lastIndexOf(':');
    bool portOk = false;
    const uint port = colon > 0 ? listen.mid(colon + 1).toUInt(&portOk) : 0;
    QString host = colon > 0 ? listen.left(colon) : QString();
    if (host.startsWith('[') && host.endsWith(']')) host = host.mid(1, host.size() - 2);
    const QHostAddress address(host);
    // toUInt takes 32-bit numbers, so 70000 has to be caught here. A host name gives a null
    // address.
    if (!portOk || port > 65535 || address.isNull()) {
        std::fprintf(stderr, "tolvane-platform: --listen wants HOST:PORT with a numeric address, not %s\n",
                     qPrintable(listen));
        return 2;
    }
    // Set up before the server: a signal that comes during the start leaves its byte waiting, and
    // the notifier finds it once the event loop runs.
    if (!watchStopSignals()) {
        std::fprintf(stderr, "tolvane-platform: cannot watch for stop signals\n");
        return 1;
    }

    try {
        tpos::platform::PlatformOptions options;
        options.createEmptyFile = parser.isSet("create");
        options.assistantMonthlyLimit = monthlyLimit;
        options.limits.maxConnections = connectionCapForFileLimit(options.limits.maxConnections);
        tpos::platform::PlatformServer server(parser.value("data").toStdString(), options);
        server.setModelBackend(std::move(model));
        if (!server.listen(address, static_cast<quint16>(port))) {
            std::fprintf(stderr, "tolvane-platform: cannot listen on %s: %s\n", qPrintable(listen),
                         qPrintable(server.errorString()));
            return 1;
        }
        QSocketNotifier stopSignal(signalPipe[0], QSocketNotifier::Read);
        QObject::connect(&stopSignal, &QSocketNotifier::activated, &server, [&]() {
            char byte = 0;
            [[maybe_unused]] const ssize_t got = ::read(signalPipe[0], &byte, 1);
            // One stop is enough: later signals still write their byte, but nothing reads it and
            // drain() is not called again.
            stopSignal.setEnabled(false);
            std::fprintf(stderr, "tolvane-platform stopping\n");
            server.drain();
        });
        // Quitting waits for the server to report that it has drained; exec() then returns and the
        // server is destroyed on the way out of the block.
        QObject::connect(&server, &tpos::platform::PlatformServer::drained, &app, &QCoreApplication::quit);
        std::fprintf(stderr, "tolvane-platform listening on %s\n", server.baseUrl().c_str());
        std::fflush(stderr);
        return QCoreApplication::exec();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tolvane-platform: %s\n", e.what());
        return 1;
    }
}
