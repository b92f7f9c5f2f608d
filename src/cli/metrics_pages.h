// The /metrics page that every scrape shares: rendered at most once a second, and held by each answer until
// it has been sent. At ten thousand targets a page is about 13 MB, so a page per scrape let clients that
// ask and never read take the memory of the process; here the pages alive are capped. Not thread-safe:
// one thread (the metrics server's) uses it.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tarvelin {

class MetricsPages {
  public:
    using Page = std::shared_ptr<const std::string>;
    using TimePoint = std::chrono::steady_clock::time_point;

    static constexpr std::chrono::milliseconds kPageLifetime{1000};

    // maxPages >= 1: the most pages alive at once, the current one and those answers still hold.
    MetricsPages(std::function<std::string()> render, std::size_t maxPages);

    // The current page while it is younger than kPageLifetime, else a fresh one. When maxPages pages are
    // still held (clients that do not read), the current page however old, until an answer lets one go.
    // now never goes back.
    Page PageAt(TimePoint now);

    std::size_t PagesAlive();

  private:
    std::function<std::string()> m_render;
    std::size_t m_maxPages;
    Page m_current;
    TimePoint m_renderedAt;
    std::vector<std::weak_ptr<const std::string>> m_replaced;  // earlier pages; some answers may hold them
};

}  // namespace tarvelin
