// The metrics server as a hostile or slow client meets it: real libmicrohttpd in this process on a loopback
// port, clients on real sockets from chosen loopback source addresses. The faults caught: one address's
// slow clients filling every slot so that nobody else is answered, a request header trickled a byte at a
// time holding its connection for ever, and every scrape building (and holding) a page of its own.
#include "cli/metrics_server.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tarvelin {
namespace {

using Clock = std::chrono::steady_clock;

// Every limit here is generous: the test waits for a condition, never for a time.
constexpr auto kAnswerLimit = std::chrono::seconds(20);

class Socket {
  public:
    // Connected to 127.0.0.1:port from source (another loopback address), or not Open().
    Socket(const char* source, std::uint16_t port) : m_fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in from{};
        from.sin_family = AF_INET;
        inet_pton(AF_INET, source, &from.sin_addr);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        if (m_fd < 0 || bind(m_fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
            connect(m_fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
            Close();
        }
    }
    ~Socket() { Close(); }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    bool Open() const { return m_fd >= 0; }
    bool Send(const std::string& bytes) {
        return m_fd >= 0 && send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    // True once the server has closed its side (end of stream or reset) within limit; whatever arrives
    // before that is kept in Received().
    bool ClosedWithin(std::chrono::milliseconds limit) {
        const auto deadline = Clock::now() + limit;
        while (m_fd >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) return false;
            pollfd fd{m_fd, POLLIN, 0};
            if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
            char buffer[65536];
            const ssize_t n = recv(m_fd, buffer, sizeof buffer, 0);
            if (n <= 0) return true;
            m_received.append(buffer, static_cast<std::size_t>(n));
        }
        return true;
    }
    const std::string& Received() const { return m_received; }
    // Not closed by the server so far, looking without waiting.
    bool StillOpen() {
        char byte;
        if (m_fd < 0) return false;
        const ssize_t n = recv(m_fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        return n > 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
    }

  private:
    void Close() {
        if (m_fd >= 0) close(m_fd);
        m_fd = -1;
    }
    int m_fd;
    std::string m_received;
};

// The whole answer to one GET with "Connection: close", or nothing when none came within the limit.
std::optional<std::string> Get(const char* source, std::uint16_t port, const std::string& path) {
    Socket client(source, port);
    if (!client.Send("GET " + path + " HTTP/1.1\r\nHost: prober\r\nConnection: close\r\n\r\n")) return std::nullopt;
    if (!client.ClosedWithin(kAnswerLimit) || client.Received().empty()) return std::nullopt;
    return client.Received();
}

std::string BodyOf(const std::string& answer) {
    const std::size_t start = answer.find("\r\n\r\n");
    return start == std::string::npos ? std::string() : answer.substr(start + 4);
}

class MetricsServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ListenSocket::OpenResult opened = ListenSocket::Open({"127.0.0.1", 0});
        ASSERT_TRUE(opened.socket) << opened.problem;
        MetricsServer::StartResult started = MetricsServer::Start(std::move(*opened.socket), m_metrics);
        ASSERT_TRUE(started.server) << started.problem;
        m_server = std::move(started.server);
    }
    std::uint16_t Port() const { return m_server->Port(); }

    ProbeMetrics m_metrics{std::vector<MetricsTarget>{{"Home", "home.tld"}}};
    std::unique_ptr<MetricsServer> m_server;
};

TEST_F(MetricsServerTest, SlowHeaderClientsFromOneAddress_OthersStillAnswered) {
    // As many half-sent requests as the server has slots, all from one address, kept alive byte by byte.
    std::vector<std::unique_ptr<Socket>> slow;
    for (int i = 0; i < 64; ++i) {
        slow.push_back(std::make_unique<Socket>("127.0.0.5", Port()));
        slow.back()->Send("GET /metrics HTTP/1.1\r\nHost: prober\r\n");
    }
    std::atomic<bool> done{false};
    std::thread trickle([&] {
        while (!done) {
            for (auto& client : slow) client->Send("X");
            usleep(500'000);
        }
    });
    const std::optional<std::string> health = Get("127.0.0.1", Port(), "/-/healthy");
    done = true;
    trickle.join();
    // Answered while that address still held connections, not only once their header deadline freed them.
    const auto held = std::count_if(slow.begin(), slow.end(), [](auto& client) { return client->StillOpen(); });
    EXPECT_GT(held, 0);
    ASSERT_TRUE(health) << "no answer while one address holds its connections";
    EXPECT_TRUE(health->starts_with("HTTP/1.1 200")) << *health;
    EXPECT_EQ(BodyOf(*health), "Healthy.\n");
}

TEST_F(MetricsServerTest, HeaderTrickledPastItsDeadline_ConnectionClosed) {
    Socket client("127.0.0.1", Port());
    ASSERT_TRUE(client.Send("GET /metrics HTTP/1.1\r\nHost: prober\r\nX-Slow: "));
    // A byte a second, well inside any idle timeout: only a deadline on the whole header ends this. The
    // bound is six times that deadline.
    bool closed = false;
    for (int second = 0; second < 60 && !closed; ++second) {
        client.Send("a");
        closed = client.ClosedWithin(std::chrono::seconds(1));
    }
    EXPECT_TRUE(closed) << "the server still waits for a header trickled for a minute";
}

TEST_F(MetricsServerTest, ScrapesCloseTogether_ShareOnePageThatIsRenewed) {
    // Two scrapes a moment apart get the same page although a count changed in between (at most one page
    // is rendered a second); on a busy machine a pair may straddle a renewal, hence several tries.
    bool shared = false;
    for (int attempt = 0; attempt < 20 && !shared; ++attempt) {
        const std::optional<std::string> first = Get("127.0.0.1", Port(), "/metrics");
        m_metrics.CountSent(0);
        const std::optional<std::string> second = Get("127.0.0.1", Port(), "/metrics");
        ASSERT_TRUE(first && second);
        shared = BodyOf(*first) == BodyOf(*second);
    }
    EXPECT_TRUE(shared) << "every scrape rendered a page of its own";
    // The page is renewed: the last count shows up.
    const std::string wanted = m_metrics.Render();
    std::string latest;
    const auto deadline = Clock::now() + kAnswerLimit;
    while (Clock::now() < deadline) {
        latest = BodyOf(Get("127.0.0.1", Port(), "/metrics").value_or(""));
        if (latest == wanted) break;
        usleep(100'000);
    }
    EXPECT_EQ(latest, wanted);
}

}  // namespace
}  // namespace tarvelin
