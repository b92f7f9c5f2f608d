// Peak memory of reading and of saving a settings file of the largest size the program reads (32 MiB),
// in the shapes that cost a line-by-line parser the most: nothing but line breaks, and nothing but section
// headers. Each restore or save runs in a child process of its own, so that its peak resident size
// (getrusage's ru_maxrss) is its own; the figure is that peak above the child's size when it started,
// as a multiple of the file's size.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "../tests/settings/fake_window.h"
#include "bench_support.h"
#include "settings/profile_file.h"
#include "settings/restore_settings.h"
#include "settings/save_settings.h"

namespace {

using tarvelin::testing::FakeWindow;

constexpr std::size_t kFileBytes = tarvelin::kMaxProfileFileBytes;

std::filesystem::path WriteFile(const std::string& first, const std::string& line) {
    const auto file =
        std::filesystem::temp_directory_path() / ("tarvelin-memory-" + std::to_string(::getpid()) + ".ini");
    std::string bytes = first;
    bytes.reserve(kFileBytes);
    while (bytes.size() + line.size() <= kFileBytes) bytes += line;
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return file;
}

struct ChildFigures {
    double peakBytes = 0;  // above the child's size at its start
    double seconds = 0;
};

// Runs work in a child and returns the child's peak resident growth and its time.
template <typename Work>
ChildFigures InChild(Work work) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return {};
    const pid_t child = ::fork();
    if (child == 0) {
        const std::size_t before = tarvelin::ResidentBytes();
        const auto start = std::chrono::steady_clock::now();
        work();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        const ChildFigures figures{static_cast<double>(usage.ru_maxrss) * 1024.0 - static_cast<double>(before),
                                   seconds};
        (void)!::write(pipeFds[1], &figures, sizeof figures);
        ::_exit(0);
    }
    ChildFigures figures;
    (void)!::read(pipeFds[0], &figures, sizeof figures);
    ::waitpid(child, nullptr, 0);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    return figures;
}

void Measure(benchmark::State& state, const std::string& first, const std::string& line, bool save) {
    ChildFigures figures;
    std::size_t size = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const auto file = WriteFile(first, line);
        size = std::filesystem::file_size(file);
        state.ResumeTiming();
        figures = InChild([&file, save] {
            FakeWindow window;
            if (save) {
                window.targets.push_back({"t", "127.0.0.1", 66});
                tarvelin::SaveSettings(file, window);
            } else {
                tarvelin::RestoreSettings(file, window);
            }
        });
        std::filesystem::remove(file);
    }
    state.counters["file_MiB"] = static_cast<double>(size) / (1024.0 * 1024.0);
    state.counters["peak_MiB"] = figures.peakBytes / (1024.0 * 1024.0);
    state.counters["peak_x_file"] = figures.peakBytes / static_cast<double>(size);
    state.counters["child_s"] = figures.seconds;
}

void BM_RestoreNewlines(benchmark::State& state) {
    Measure(state, "", "\n", false);
}
void BM_SaveNewlines(benchmark::State& state) {
    Measure(state, "", "\n", true);
}
void BM_RestoreSectionHeaders(benchmark::State& state) {
    Measure(state, "", "[s]\n", false);
}
void BM_SaveSectionHeaders(benchmark::State& state) {
    Measure(state, "", "[s]\n", true);
}
// The worst case for the index of a section: the program's own section full of one-byte keys.
constexpr char kOwnSection[] = "[Internet_Check_Settings_And_URL]\n";
void BM_RestoreOneByteKeys(benchmark::State& state) {
    Measure(state, kOwnSection, "a\n", false);
}
void BM_SaveOneByteKeys(benchmark::State& state) {
    Measure(state, kOwnSection, "a\n", true);
}
BENCHMARK(BM_RestoreNewlines)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveNewlines)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RestoreSectionHeaders)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveSectionHeaders)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RestoreOneByteKeys)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveOneByteKeys)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
