// The shared /metrics page over a clock the test moves: scrapes within a second share one rendering, a
// later one renders afresh, and pages held by answers that are never read cap the pages alive.
#include "cli/metrics_pages.h"

#include <gtest/gtest.h>

namespace tarvelin {
namespace {

using namespace std::chrono_literals;

class MetricsPagesTest : public ::testing::Test {
  protected:
    MetricsPages::TimePoint At(std::chrono::milliseconds ms) const { return m_start + ms; }

    int m_renders = 0;
    MetricsPages m_pages{[this] { return "page " + std::to_string(++m_renders); }, 3};
    const MetricsPages::TimePoint m_start = std::chrono::steady_clock::now();
};

TEST_F(MetricsPagesTest, PageAt_WithinItsSecond_SameRendering) {
    const MetricsPages::Page first = m_pages.PageAt(At(0ms));
    EXPECT_EQ(m_pages.PageAt(At(999ms)), first);
    EXPECT_EQ(*first, "page 1");
    EXPECT_EQ(m_renders, 1);
}

TEST_F(MetricsPagesTest, PageAt_SecondLater_RendersAndLetsAnUnheldPageGo) {
    std::weak_ptr<const std::string> first = m_pages.PageAt(At(0ms));
    EXPECT_EQ(*m_pages.PageAt(At(1000ms)), "page 2");
    EXPECT_TRUE(first.expired());
    EXPECT_EQ(m_pages.PagesAlive(), 1u);
}

// The fault caught: clients that ask for a page every second and never read it would each keep a page of
// their own alive.
TEST_F(MetricsPagesTest, PageAt_AllPagesHeld_CurrentPageUntilOneIsLetGo) {
    std::vector<MetricsPages::Page> held;
    for (int second = 0; second < 3; ++second) held.push_back(m_pages.PageAt(At(second * 1000ms)));
    EXPECT_EQ(m_pages.PagesAlive(), 3u);
    EXPECT_EQ(m_pages.PageAt(At(5000ms)), held.back());
    EXPECT_EQ(m_renders, 3);
    EXPECT_EQ(m_pages.PagesAlive(), 3u);

    held.erase(held.begin());
    EXPECT_EQ(*m_pages.PageAt(At(5000ms)), "page 4");
    EXPECT_EQ(m_pages.PagesAlive(), 3u);
}

}  // namespace
}  // namespace tarvelin
