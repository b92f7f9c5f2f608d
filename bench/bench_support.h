// Helpers the benchmarks share: resident memory of this process, seconds and megabytes for printing, a
// fresh temporary folder, and a main() for benchmarks that need a QApplication (offscreen unless the
// caller chose a platform).
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <stdlib.h>
#include <unistd.h>

namespace tarvelin {

inline std::size_t ResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0;
    std::size_t resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

inline double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

inline double Mb(double bytes) {
    return bytes / (1024.0 * 1024.0);
}

// A new empty folder under the system's temporary folder, its name starting with prefix; nothing when it
// cannot be made.
inline std::optional<std::filesystem::path> FreshTempFolder(const std::string& prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) return std::nullopt;
    return std::filesystem::path(pattern);
}

}  // namespace tarvelin

#define TARVELIN_QT_BENCHMARK_MAIN()                                                                 \
    int main(int argc, char** argv) {                                                                \
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen"); \
        QApplication app(argc, argv);                                                                \
        benchmark::Initialize(&argc, argv);                                                          \
        benchmark::RunSpecifiedBenchmarks();                                                         \
        benchmark::Shutdown();                                                                       \
        return 0;                                                                                    \
    }
