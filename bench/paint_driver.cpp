// How long the main window's background takes to paint: the 514 x 253
// gradient of 100 bands, off-screen and direct, and the circular style.
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "controls/fountainfill.h"

namespace {

// All four benchmarks run through here, so they differ only in the three settings passed in. The
// control is sized and configured once, outside the timed loop.
void paint(benchmark::State& state, controls::TFountainStyle style, bool direct, bool palette) {
  controls::TFountainFill f;
  f.resize(514, 253);
  f.setSteps(100);
  f.setStyle(style);
  f.setDrawOnScreen(direct);
  f.setUsePalette(palette);
  QImage target(514, 253, QImage::Format_RGB32);
  // The painter and the canvas are made anew in each pass, so their setup counts in the time. The
  // image is reused and each pass paints over the last.
  for (auto _ : state) {
    QPainter p(&target);
    vcl::Canvas canvas(&p);
    f.Paint(canvas);
  }
  // One item is one whole paint, so items per second reads as paints per second.
  state.SetItemsProcessed(state.iterations());
}

void BM_BackgroundOffScreen(benchmark::State& s) { paint(s, controls::TFountainStyle::fsHorizontal, false, true); }
void BM_BackgroundDirect(benchmark::State& s) { paint(s, controls::TFountainStyle::fsHorizontal, true, true); }
void BM_BackgroundNoPalette(benchmark::State& s) { paint(s, controls::TFountainStyle::fsHorizontal, false, false); }
void BM_CircularOffScreen(benchmark::State& s) { paint(s, controls::TFountainStyle::fsCircular, false, true); }

BENCHMARK(BM_BackgroundOffScreen)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BackgroundDirect)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BackgroundNoPalette)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CircularOffScreen)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  // Has to come before QApplication, which picks its platform plugin while it is constructed. A
  // platform already set in the environment wins.
  if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
