// Hostile and slow clients against a running tarvelin-probe's metrics port, measured from outside: the
// prober's resident memory while 64 clients request /metrics and never read (from one address, from 64
// addresses at once, and from 64 addresses a quarter second apart, so that the pages they hold differ),
// then whether /-/healthy keeps answering while 64 clients hold connections with half-sent headers, a byte
// every 5 s, for 25 s (from another address than the health check's, then from the same one). Run it
// through bench/prober_scrape.sh, which starts the prober at 10,000 loopback targets in a namespace.
//   prober_scrape_load_bench PORT PID
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::uint16_t g_port = 0;
int g_pid = 0;

// A field of /proc/PID/status in kB.
long StatusKb(const char* field) {
    std::ifstream status("/proc/" + std::to_string(g_pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with(field)) return std::atol(line.c_str() + std::string(field).size());
    }
    return -1;
}

class Client {
  public:
    // Connected to 127.0.0.1:port from source; a small receive buffer so that little of a page leaves the
    // server while nobody reads.
    explicit Client(const std::string& source) : m_fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        const int small = 4096;
        setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in from{}, to{};
        from.sin_family = to.sin_family = AF_INET;
        inet_pton(AF_INET, source.c_str(), &from.sin_addr);
        inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        to.sin_port = htons(g_port);
        if (bind(m_fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
            connect(m_fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
            close(m_fd);
            m_fd = -1;
        }
    }
    ~Client() {
        if (m_fd >= 0) close(m_fd);
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    void Send(const std::string& bytes) {
        if (m_fd >= 0) [[maybe_unused]]
            auto sent = send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }
    // The whole answer, read to the end within limit; "" when none came.
    std::string ReadAll(std::chrono::milliseconds limit) {
        std::string answer;
        const auto deadline = Clock::now() + limit;
        while (m_fd >= 0 && Clock::now() < deadline) {
            pollfd fd{m_fd, POLLIN, 0};
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (poll(&fd, 1, static_cast<int>(std::max<long>(1, left.count()))) <= 0) continue;
            char buffer[65536];
            const ssize_t n = recv(m_fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            answer.append(buffer, static_cast<std::size_t>(n));
        }
        return answer;
    }

  private:
    int m_fd;
};

std::string Source(int i) {
    return "127.0.1." + std::to_string(1 + i);
}

// Peak resident memory while the clients that start() opens hold their requests for holdFor.
void MeasureUnreadScrapes(const char* name, const std::function<void(std::vector<std::unique_ptr<Client>>&)>& start,
                          std::chrono::seconds holdFor) {
    const long before = StatusKb("VmRSS:");
    std::vector<std::unique_ptr<Client>> clients;
    long peak = before;
    std::thread sampler([&, until = Clock::now() + holdFor] {
        while (Clock::now() < until) {
            peak = std::max(peak, StatusKb("VmRSS:"));
            std::this_thread::sleep_for(100ms);
        }
    });
    start(clients);
    sampler.join();
    clients.clear();
    std::this_thread::sleep_for(2s);
    std::printf("%-44s RSS before %6.1f MB, peak %6.1f MB, after closing %6.1f MB\n", name, before / 1024.0,
                peak / 1024.0, StatusKb("VmRSS:") / 1024.0);
}

// Health checks once a second from healthSource for 25 s while 64 clients from slowSource trickle headers.
void MeasureHealthUnderSlowHeaders(const char* name, const std::string& slowSource, const std::string& healthSource) {
    std::vector<std::unique_ptr<Client>> slow;
    for (int i = 0; i < 64; ++i) {
        slow.push_back(std::make_unique<Client>(slowSource));
        slow.back()->Send("GET /metrics HTTP/1.1\r\nHost: prober\r\n");
    }
    int answered = 0, asked = 0;
    double worstMs = 0;
    const auto start = Clock::now();
    auto nextByte = start + 5s;
    while (Clock::now() - start < 25s) {
        if (Clock::now() >= nextByte) {
            for (auto& client : slow) client->Send("X");
            nextByte += 5s;
        }
        const auto asking = Clock::now();
        Client health(healthSource);
        health.Send("GET /-/healthy HTTP/1.1\r\nHost: prober\r\nConnection: close\r\n\r\n");
        const std::string answer = health.ReadAll(2s);
        ++asked;
        if (answer.starts_with("HTTP/1.1 200")) {
            ++answered;
            worstMs = std::max(worstMs, std::chrono::duration<double, std::milli>(Clock::now() - asking).count());
        }
        std::this_thread::sleep_until(asking + 1s);
    }
    std::printf("%-44s /-/healthy answered %d of %d (2 s limit each), slowest answer %.1f ms\n", name, answered, asked,
                worstMs);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s PORT PID (see bench/prober_scrape.sh)\n", argv[0]);
        return 2;
    }
    g_port = static_cast<std::uint16_t>(std::atoi(argv[1]));
    g_pid = std::atoi(argv[2]);
    const std::string request = "GET /metrics HTTP/1.1\r\nHost: prober\r\n\r\n";

    Client probe("127.0.0.1");
    probe.Send("GET /metrics HTTP/1.1\r\nHost: prober\r\nConnection: close\r\n\r\n");
    std::printf("page: %zu bytes\n", probe.ReadAll(30s).size());

    MeasureUnreadScrapes(
        "64 unread scrapes from one address",
        [&](auto& clients) {
            for (int i = 0; i < 64; ++i) clients.push_back(std::make_unique<Client>("127.0.0.9"));
            for (auto& client : clients) client->Send(request);
        },
        15s);
    MeasureUnreadScrapes(
        "64 unread scrapes from 64 addresses at once",
        [&](auto& clients) {
            for (int i = 0; i < 64; ++i) clients.push_back(std::make_unique<Client>(Source(i)));
            for (auto& client : clients) client->Send(request);
        },
        15s);
    MeasureUnreadScrapes(
        "64 unread scrapes from 64 addresses, 250 ms apart",
        [&](auto& clients) {
            for (int i = 0; i < 64; ++i) {
                clients.push_back(std::make_unique<Client>(Source(i)));
                clients.back()->Send(request);
                std::this_thread::sleep_for(250ms);
            }
        },
        25s);
    std::printf("peak RSS of the whole run (VmHWM): %.1f MB\n", StatusKb("VmHWM:") / 1024.0);

    MeasureHealthUnderSlowHeaders("64 slow headers from 127.0.0.5, health from .1", "127.0.0.5", "127.0.0.1");
    MeasureHealthUnderSlowHeaders("64 slow headers and health from 127.0.0.1", "127.0.0.1", "127.0.0.1");
    return 0;
}
