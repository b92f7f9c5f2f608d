/*
 * Shares one rendered page among scrapes, rendering again only once it is older than
 * kPageLifetime. Replaced pages that answers still hold are kept as weak pointers, so the live
 * pages can be capped.
 */
#include "cli/metrics_pages.h"

#include <algorithm>

namespace tarvelin {

MetricsPages::MetricsPages(std::function<std::string()> render, std::size_t maxPages)
    : m_render(std::move(render)), m_maxPages(std::max<std::size_t>(1, maxPages)) {}

std::size_t MetricsPages::PagesAlive() {
    std::erase_if(m_replaced, [](const std::weak_ptr<const std::string>& page) { return page.expired(); });
    return m_replaced.size() + (m_current ? 1 : 0);
}

MetricsPages::Page MetricsPages::PageAt(TimePoint now) {
    if (m_current && now - m_renderedAt < kPageLifetime) return m_current;
    // Replacing the current page keeps it alive only while an answer holds it.
    const bool currentHeld = m_current && m_current.use_count() > 1;
    // With maxPages 3, a held current page and one held earlier page give 2 - 0 + 1 = 3, which is
    // allowed; two held earlier pages give 4, so the old page is served.
    const std::size_t aliveAfter = PagesAlive() - (m_current && !currentHeld ? 1 : 0) + 1;
    if (m_current && aliveAfter > m_maxPages) return m_current;
    if (currentHeld) m_replaced.push_back(m_current);
    m_current = std::make_shared<const std::string>(m_render());
    m_renderedAt = now;
    return m_current;
}

}  // namespace tarvelin
