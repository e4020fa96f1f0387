#pragma once
// Every bound the platform server puts on its clients, in one place. The server reads them at
// each use, so tests shorten the time-outs and lower the caps on a running server; a route names
// the body limit it takes.
#include <QtGlobal>

#include <chrono>

namespace tpos::platform {

struct ServerLimits {
    // ---- connections ----
    // Open sockets, live channels included. The program lowers it below its file limit.
    int maxConnections = 4000;
    // Per client address (IPv6 per /64), so one client cannot take every socket.
    int maxConnectionsPerAddress = 256;
    // A request head must be complete this long after its first byte (or after the connection opened).
    std::chrono::milliseconds headTimeout{10'000};
    // A body that stops arriving, or answers the client stops taking, for this long ends the connection.
    std::chrono::milliseconds stallTimeout{30'000};
    // A request's whole body must arrive within this long after its head, however it is paced: a
    // client trickling its body cannot hold the connection longer. Past it the request is answered
    // 408 and the connection closed. No shorter than the application's longest wait for an answer
    // (an assistant turn: up to 10 MB sent, 120 s).
    std::chrono::milliseconds bodyTimeout{120'000};
    // A kept-alive connection with no request for this long is closed.
    std::chrono::milliseconds idleTimeout{60'000};
    // Requests answered on one connection before the other connections get their turn.
    int requestsPerTurn = 4;
    // Answers waiting for a slow reader before that connection's next requests wait too.
    qint64 maxUnsentBytes = 1024 * 1024;
    // A request refused before its body was read is answered, the sending side shut, and what the
    // client still sends is read and dropped, so that it reads the refusal and not a reset. That
    // ends after this long without data, and at the latest after the linger time-out.
    std::chrono::milliseconds lingerQuietTimeout{3'000};
    std::chrono::milliseconds lingerTimeout{30'000};
    // Answering the requests already received when the server is told to stop.
    std::chrono::milliseconds drainTimeout{10'000};

    // ---- requests ----
    qsizetype maxHeadBytes = 16 * 1024;
    // Bodies of the account and member routes; routes that carry data take the large limit.
    qint64 accountBodyBytes = 64 * 1024;
    qint64 largeBodyBytes = 10 * 1024 * 1024;
    int maxJsonDepth = 64;

    // ---- fields ----
    int maxNameChars = 200;  // member and store names, device keys, platforms and labels
    int maxPasswordBytes = 1024;
    int maxPhoneChars = 32;
    int maxShopProfileChars = 4000;  // the assistant's shop description

    // ---- password hashing ----
    int hashWorkers = 0;       // 0: as many as the cores, at most 4 (fixed when the server starts)
    int hashQueue = 64;        // jobs waiting beyond the running ones before new ones are refused
    int hashPerAddress = 16;   // jobs one client address may have running or waiting
    int retryAfterSeconds = 1;

    // ---- live channel ----
    qint64 liveFrameBytes = 64 * 1024;
    qint64 liveMessageBytes = 64 * 1024;

    // ---- sign-in failures ----
    // Failures per phone number and member within the window before further tries are refused.
    int signInFailureLimit = 10;
    // Failures per client address within the window, whatever phone they tried.
    int signInAddressFailureLimit = 50;
    std::chrono::seconds signInFailureWindow{15 * 60};
    // Rows of the failure table; the oldest are forgotten first.
    int signInTableRows = 10'000;

    // A device's last-seen time is written at most this often.
    std::chrono::seconds lastSeenInterval{60};
};

}  // namespace tpos::platform
