// A mutex, its scoped lock and a condition variable that clang's thread-safety analysis understands.
// std::mutex carries no capability attributes in libstdc++, so the analysis cannot see through it; these
// thin wrappers add them and nothing else. Safe on any thread, like the standard types they wrap.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "port/thread_annotations.h"

namespace tarvelin {

class CAPABILITY("mutex") Mutex {
  public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void Lock() ACQUIRE() { m_mutex.lock(); }
    void Unlock() RELEASE() { m_mutex.unlock(); }
    // Tells the analysis that the caller holds the lock where it cannot follow the flow itself.
    void AssertHeld() ASSERT_CAPABILITY(this) {}

  private:
    friend class CondVar;
    std::mutex m_mutex;
};

class SCOPED_CAPABILITY MutexLock {
  public:
    explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : m_mutex(mutex) { m_mutex.Lock(); }
    ~MutexLock() RELEASE() { m_mutex.Unlock(); }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

  private:
    Mutex& m_mutex;
};

// Waits always happen with the mutex held, as REQUIRES states; the lock is given up while asleep and held
// again on return, exactly as with std::condition_variable.
class CondVar {
  public:
    void Wait(Mutex& mutex) REQUIRES(mutex) {
        std::unique_lock lock(mutex.m_mutex, std::adopt_lock);
        m_cv.wait(lock);
        lock.release();
    }
    // False when the deadline passed without a notification (or with a spurious wake-up after it).
    template <typename Clock, typename Duration>
    bool WaitUntil(Mutex& mutex, const std::chrono::time_point<Clock, Duration>& deadline) REQUIRES(mutex) {
        std::unique_lock lock(mutex.m_mutex, std::adopt_lock);
        const bool notified = m_cv.wait_until(lock, deadline) == std::cv_status::no_timeout;
        lock.release();
        return notified;
    }
    void NotifyOne() { m_cv.notify_one(); }
    void NotifyAll() { m_cv.notify_all(); }

  private:
    std::condition_variable m_cv;
};

}  // namespace tarvelin
