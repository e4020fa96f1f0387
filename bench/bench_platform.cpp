// The platform program under load on 127.0.0.1, its state in a data file and passwords hashed at
// the production cost: requests per second and p50/p99 latency for keep-alive GET /me, for
// sign-ins (bounded by the hashing pool), for GET /me while a crowd signs in, and the time a
// sign-in takes for an unknown phone beside a wrong password. Every run is bounded in time and
// in count, and only loopback addresses are reached.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/json.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// One keep-alive connection with blocking reads, as a benchmark client needs nothing more.
class Connection {
public:
    explicit Connection(quint16 port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int on = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) throw std::runtime_error("connect failed");
    }
    ~Connection() { ::close(fd_); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Sends one request and reads its whole answer; the status, or 0 when the connection ended.
    int exchange(const std::string& request, std::string* body = nullptr) {
        for (size_t sent = 0; sent < request.size();) {
            const ssize_t n = ::send(fd_, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return 0;
            sent += static_cast<size_t>(n);
        }
        size_t end;
        while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
            if (!readMore()) return 0;
        }
        const std::string head = buffer_.substr(0, end);
        const size_t at = head.find("Content-Length: ");
        const size_t length = at == std::string::npos ? 0 : std::stoul(head.substr(at + 16));
        while (buffer_.size() < end + 4 + length) {
            if (!readMore()) return 0;
        }
        if (body != nullptr) *body = buffer_.substr(end + 4, length);
        buffer_.erase(0, end + 4 + length);
        return std::stoi(head.substr(9, 3));
    }

private:
    bool readMore() {
        char chunk[16384];
        const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        buffer_.append(chunk, static_cast<size_t>(n));
        return true;
    }
    int fd_;
    std::string buffer_;
};

std::string post(const std::string& path, const tpos::Json& body) {
    const std::string text = tpos::jsonText(body);
    return "POST " + path + " HTTP/1.1\r\nHost: bench\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(text.size()) + "\r\n\r\n" + text;
}

std::string getMe(const std::string& token) {
    return "GET /api/v2/me HTTP/1.1\r\nHost: bench\r\nAuthorization: Bearer " + token + "\r\n\r\n";
}

tpos::Json signIn(const std::string& phone, const std::string& password, const std::string& device) {
    return tpos::Json{{"phone", phone}, {"password", password}, {"deviceKey", device}, {"platform", "windows"},
                      {"label", "BENCH"}};
}

// The program itself, started on a free port with its data in a temporary folder.
struct Platform {
    QTemporaryDir folder;
    QProcess process;
    quint16 port = 0;
    std::vector<std::string> phones;
    std::vector<std::string> tokens;  // one signed-in device per account

    Platform() {
        process.setProgram(TPOS_PLATFORM_PROGRAM);
        process.setArguments({"--listen", "127.0.0.1:0", "--data", folder.filePath("platform.db")});
        process.setReadChannel(QProcess::StandardError);
        process.start();
        QByteArray line;
        while (!line.contains('\n') && process.waitForReadyRead(20000)) line += process.readAllStandardError();
        const qsizetype colon = line.lastIndexOf(':');
        port = static_cast<quint16>(line.mid(colon + 1).trimmed().toUInt());
        if (port == 0) throw std::runtime_error("the platform did not start: " + line.toStdString());
        Connection c(port);
        for (int i = 0; i < 4; ++i) {
            phones.push_back("70 100 20" + std::to_string(i));
            std::string body;
            const int status = c.exchange(post("/api/v2/auth/register", {{"phone", phones.back()},
                                                                         {"name", "owner"},
                                                                         {"password", "secret1"},
                                                                         {"storeName", "bench"},
                                                                         {"deviceKey", "bench-" + std::to_string(i)}}),
                                          &body);
            if (status != 201) throw std::runtime_error("registration failed");
            tokens.push_back(tpos::Json::parse(body)["accessToken"]);
        }
    }
    ~Platform() {
        process.terminate();
        process.waitForFinished(20000);
    }
};

std::unique_ptr<Platform> running;

Platform& platform() { return *running; }

// What several client threads measured together.
struct Load {
    std::mutex mutex;
    std::vector<double> ms;  // latency of each answered request
    long long refused = 0;   // answers other than the expected status
    void add(const std::vector<double>& mine, long long wrong) {
        std::lock_guard lock(mutex);
        ms.insert(ms.end(), mine.begin(), mine.end());
        refused += wrong;
    }
    double percentile(double p) {
        if (ms.empty()) return 0;
        std::sort(ms.begin(), ms.end());
        return ms[std::min(ms.size() - 1, static_cast<size_t>(p * static_cast<double>(ms.size())))];
    }
};

// Each client sends its next request as soon as the last one is answered, until the time or its
// count runs out.
void drive(Load& load, int clients, std::chrono::milliseconds budget, int perClient, int expected,
           const std::function<std::string(int client, int i)>& request, const std::atomic<bool>* stop = nullptr) {
    std::vector<std::thread> threads;
    const Clock::time_point until = Clock::now() + budget;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&, c] {
            Connection connection(platform().port);
            std::vector<double> mine;
            long long wrong = 0;
            for (int i = 0; i < perClient && Clock::now() < until && !(stop != nullptr && *stop); ++i) {
                const Clock::time_point start = Clock::now();
                const int status = connection.exchange(request(c, i));
                mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
                if (status != expected) ++wrong;
                if (status == 0) break;
            }
            load.add(mine, wrong);
        });
    }
    for (std::thread& t : threads) t.join();
}

void report(benchmark::State& state, Load& load, double seconds) {
    state.SetIterationTime(seconds);
    state.counters["requests"] = static_cast<double>(load.ms.size());
    state.counters["req_per_s"] = static_cast<double>(load.ms.size()) / seconds;
    state.counters["p50_ms"] = load.percentile(0.50);
    state.counters["p99_ms"] = load.percentile(0.99);
    state.counters["refused"] = static_cast<double>(load.refused);
}

void BM_KeepAliveGetMe(benchmark::State& state) {
    const int clients = static_cast<int>(state.range(0));
    for (auto _ : state) {
        Load load;
        const Clock::time_point start = Clock::now();
        drive(load, clients, 3s, 40'000, 200,
              [](int c, int) { return getMe(platform().tokens[static_cast<size_t>(c) % platform().tokens.size()]); });
        report(state, load, std::chrono::duration<double>(Clock::now() - start).count());
    }
}

void BM_SignIn(benchmark::State& state) {
    const int clients = static_cast<int>(state.range(0));
    for (auto _ : state) {
        Load load;
        const Clock::time_point start = Clock::now();
        drive(load, clients, 4s, 200, 200, [](int c, int) {
            const auto& phones = platform().phones;
            return post("/api/v2/auth/login",
                        signIn(phones[static_cast<size_t>(c) % phones.size()], "secret1", "storm-" + std::to_string(c)));
        });
        report(state, load, std::chrono::duration<double>(Clock::now() - start).count());
    }
}

// Plain reads while sixteen clients sign in without pause: what the hashing pool leaves the others.
void BM_GetMeDuringSignIns(benchmark::State& state) {
    for (auto _ : state) {
        Load reads;
        Load signIns;
        std::atomic<bool> done = false;
        const Clock::time_point start = Clock::now();
        std::thread storm([&] {
            drive(signIns, 16, 5s, 200, 200, [](int c, int) {
                const auto& phones = platform().phones;
                return post("/api/v2/auth/login", signIn(phones[static_cast<size_t>(c) % phones.size()], "secret1",
                                                         "crowd-" + std::to_string(c)));
            }, &done);
        });
        std::this_thread::sleep_for(300ms);  // the crowd is in full swing first
        drive(reads, 2, 3s, 20'000, 200, [](int, int) { return getMe(platform().tokens[0]); });
        done = true;
        storm.join();
        report(state, reads, std::chrono::duration<double>(Clock::now() - start).count());
        state.counters["sign_ins"] = static_cast<double>(signIns.ms.size());
    }
}

// One client, one try after another: an unknown phone against a known phone's wrong password
// (fewer than the member's limit of failures, so each is checked).
void BM_FailedSignIn(benchmark::State& state) {
    const bool unknown = state.range(0) == 1;
    for (auto _ : state) {
        Load load;
        const Clock::time_point start = Clock::now();
        drive(load, 1, 10s, 8, 401, [&](int, int i) {
            return post("/api/v2/auth/login", unknown ? signIn("71 300 30" + std::to_string(i), "secret1", "guess")
                                                      : signIn(platform().phones[3], "wrong!", "guess"));
        });
        report(state, load, std::chrono::duration<double>(Clock::now() - start).count());
    }
}

}  // namespace

BENCHMARK(BM_KeepAliveGetMe)->Arg(1)->Arg(8)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SignIn)->Arg(8)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetMeDuringSignIns)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FailedSignIn)->ArgName("unknown_phone")->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    running = std::make_unique<Platform>();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    running.reset();
    return 0;
}
