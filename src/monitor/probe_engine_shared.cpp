#include <atomic>

#include "monitor/echo_probe_testing.h"
#include "monitor/probe_engine.h"
#include "port/mutex.h"

namespace tarvelin {

namespace {

// The engine lives for the whole process and is deliberately never freed: probes still in flight at exit
// and their waiting callers keep using it, so destroying it would race with them.
Mutex g_setUpMutex;  // also held across the set-up, so that every other first caller waits for it
std::atomic<ProbeEngine*> g_engine{nullptr};
std::atomic<int> g_setUpCount{0};
EngineProblem g_why GUARDED_BY(g_setUpMutex);

}  // namespace

ProbeEngine* SharedProbeEngine() {
    if (ProbeEngine* ready = g_engine.load(std::memory_order_acquire)) return ready;
    // Every other first caller waits here for the one set-up's outcome.
    const MutexLock lock(g_setUpMutex);
    if (ProbeEngine* ready = g_engine.load(std::memory_order_relaxed)) return ready;
    g_setUpCount.fetch_add(1, std::memory_order_relaxed);
    ProbeEngine::OpenResult opened = ProbeEngine::Open();
    g_why = opened.why;
    if (!opened.engine) return nullptr;
    ProbeEngine* engine = opened.engine.release();
    g_engine.store(engine, std::memory_order_release);
    return engine;
}

std::optional<std::string> SharedProbeEngineProblem() {
    if (SharedProbeEngine()) return std::nullopt;
    const MutexLock lock(g_setUpMutex);
    return EngineProblemSentence(g_why);
}

std::optional<EngineProblem> SharedProbeEngineFailure() {
    if (SharedProbeEngine()) return std::nullopt;
    const MutexLock lock(g_setUpMutex);
    return g_why;
}

int EchoSetUpCount() {
    return g_setUpCount.load(std::memory_order_relaxed);
}

EchoSocketKind ActiveEchoSocketKind() {
    const ProbeEngine* engine = g_engine.load(std::memory_order_acquire);
    if (!engine) return EchoSocketKind::None;
    switch (engine->Kind(IpFamily::V4)) {
        case ProbeEngine::SocketKind::Raw:
            return EchoSocketKind::Raw;
        case ProbeEngine::SocketKind::Datagram:
            return EchoSocketKind::Datagram;
        case ProbeEngine::SocketKind::None:
            break;
    }
    return EchoSocketKind::None;
}

}  // namespace tarvelin
