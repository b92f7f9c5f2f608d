/*
 * Implements the target list as one shared state of three parallel vectors under a mutex, held
 * through a shared_ptr by both TargetList and every TargetLookup it hands out. Each call takes the
 * lock, checks the 1-based number or looks up the id, and returns a copy. Ids come from a counter
 * that removal never lowers.
 */
#include "monitor/targets.h"

#include <algorithm>

#include "port/mutex.h"

namespace tarvelin {

namespace detail {

struct TargetListState {
    mutable Mutex mutex;
    // Three parallel lists, always of one length; element k - 1 of each is target k.
    std::vector<std::string> targetTitles GUARDED_BY(mutex);
    std::vector<std::string> targetAddresses GUARDED_BY(mutex);
    std::vector<TargetId> ids GUARDED_BY(mutex);
    // Only AppendTarget raises this; removal leaves it alone, so an id is never handed out twice.
    TargetId lastId GUARDED_BY(mutex) = 0;

    bool InRange(int k) const REQUIRES(mutex) {
        return k >= 1 && static_cast<std::size_t>(k) <= targetAddresses.size();
    }
    // A linear search; returns the 0-based index, or -1 when the id is absent.
    int IndexOf(TargetId id) const REQUIRES(mutex) {
        const auto found = std::find(ids.begin(), ids.end(), id);
        return found == ids.end() ? -1 : static_cast<int>(found - ids.begin());
    }
};

}  // namespace detail

std::optional<std::string> TargetLookup::AddressOf(TargetId id) const {
    if (!m_state) return std::nullopt;
    const MutexLock lock(m_state->mutex);
    const int index = m_state->IndexOf(id);
    if (index < 0) return std::nullopt;
    return m_state->targetAddresses[static_cast<std::size_t>(index)];
}

TargetList::TargetList() : m_state(std::make_shared<detail::TargetListState>()) {}

// Only the lists are emptied here; the state itself lives on while any TargetLookup still shares
// it, so its AddressOf finds nothing instead of reading freed memory.
TargetList::~TargetList() {
    const MutexLock lock(m_state->mutex);
    m_state->targetTitles.clear();
    m_state->targetAddresses.clear();
    m_state->ids.clear();
}

TargetId TargetList::AppendTarget(std::string title, std::string address) {
    const MutexLock lock(m_state->mutex);
    // The counter is incremented before use, so the first id is 1 and 0 stays free to mean "no
    // target".
    const TargetId id = ++m_state->lastId;
    m_state->targetTitles.push_back(std::move(title));
    m_state->targetAddresses.push_back(std::move(address));
    m_state->ids.push_back(id);
    return id;
}

bool TargetList::RemoveTarget(int k) {
    const MutexLock lock(m_state->mutex);
    if (!m_state->InRange(k)) return false;
    // Number k is index k - 1; erasing from all three lists under one lock keeps their lengths
    // equal. After removing target 2 of 4, the old target 3 becomes target 2.
    const auto index = static_cast<std::ptrdiff_t>(k - 1);
    m_state->targetAddresses.erase(m_state->targetAddresses.begin() + index);
    m_state->targetTitles.erase(m_state->targetTitles.begin() + index);
    m_state->ids.erase(m_state->ids.begin() + index);
    return true;
}

int TargetList::TargetCount() const {
    const MutexLock lock(m_state->mutex);
    return static_cast<int>(m_state->targetAddresses.size());
}

std::string TargetList::TargetTitle(int k) const {
    const MutexLock lock(m_state->mutex);
    return m_state->InRange(k) ? m_state->targetTitles[static_cast<std::size_t>(k - 1)] : std::string();
}

std::string TargetList::TargetAddress(int k) const {
    const MutexLock lock(m_state->mutex);
    return m_state->InRange(k) ? m_state->targetAddresses[static_cast<std::size_t>(k - 1)] : std::string();
}

std::optional<std::string> TargetList::AddressOf(TargetId id) const {
    return Lookup().AddressOf(id);
}

TargetId TargetList::IdAt(int k) const {
    const MutexLock lock(m_state->mutex);
    return m_state->InRange(k) ? m_state->ids[static_cast<std::size_t>(k - 1)] : 0;
}

int TargetList::NumberOf(TargetId id) const {
    const MutexLock lock(m_state->mutex);
    // IndexOf's -1 for an absent id becomes 0 here; index 0 becomes number 1.
    return m_state->IndexOf(id) + 1;
}

std::vector<TargetId> TargetList::Ids() const {
    const MutexLock lock(m_state->mutex);
    return m_state->ids;
}

std::vector<std::pair<TargetId, std::string>> TargetList::IdsAndAddresses() const {
    const MutexLock lock(m_state->mutex);
    std::vector<std::pair<TargetId, std::string>> entries;
    entries.reserve(m_state->ids.size());
    // Index i is valid in targetAddresses because the lists always share one length.
    for (std::size_t i = 0; i < m_state->ids.size(); ++i) {
        entries.emplace_back(m_state->ids[i], m_state->targetAddresses[i]);
    }
    return entries;
}

}  // namespace tarvelin
