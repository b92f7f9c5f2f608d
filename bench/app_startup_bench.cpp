// Starting the program with many targets in config.ini: the restore (the file's parsing, one column per
// target) and the window shown and painted once, which is when it first answers the user.
#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <fstream>
#include <memory>

#include <benchmark/benchmark.h>

#include "app/main_window.h"
#include "app/window_settings.h"
#include "bench_support.h"

namespace tarvelin {
namespace {

std::filesystem::path WriteSettings(const QTemporaryDir& dir, int targets) {
    const auto file = std::filesystem::path(dir.path().toStdString()) / "config.ini";
    std::ofstream out(file, std::ios::binary);
    out << "[Internet_Check_Settings_And_URL]\r\nLeft=100\r\nTop=60\r\nWidth=900\r\nHeight=600\r\nStart=0\r\n";
    for (int k = 1; k <= targets; ++k) {
        out << "Item_" << k << "=target " << k << "||127.0.0." << (k % 250 + 1) << "\r\nItem_Width_" << k << "=66\r\n";
    }
    out << "Item_Number=" << targets << "\r\n";
    return file;
}

void BM_StartWithTargets(benchmark::State& state) {
    const int targets = static_cast<int>(state.range(0));
    QTemporaryDir dir;
    const auto file = WriteSettings(dir, targets);
    for (auto _ : state) {
        auto window = std::make_unique<MainWindow>();
        // No request leaves: every tick's requests are dropped unanswered.
        window->Sampling().SetSubmit([](std::vector<ProbeRequest>, int, std::shared_ptr<const ProbeSink>) {});
        BindSettingsFile(*window, file);
        window->RunCreatedStep();
        window->show();
        window->repaint();
        QCoreApplication::processEvents();
        benchmark::DoNotOptimize(window->Targets().TargetCount());
        state.PauseTiming();
        window.reset();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    state.SetLabel(std::to_string(targets) + " targets");
}
BENCHMARK(BM_StartWithTargets)->Arg(1000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
}  // namespace tarvelin

TARVELIN_QT_BENCHMARK_MAIN()
