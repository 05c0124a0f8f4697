// File > Import > Limit Line Table: the document's command with the file already picked, from the read
// of the file to the limit trace built on a full-span sweep. The time of one import is the whole of it,
// "rows/s" its pace; "gui_ms" is the longest the command kept the GUI thread from its event loop (the
// read and parse go on without it). "peak_MB" is the most heap the import held at once beyond what was
// there before it (every allocation counted), "per_file" that peak over the file's size.
//
// Tables of 1 k, 1 M and 5 M rows "i, -20" (i in MHz from 0): the largest is 63.9 MB, just under the
// size limit of a table file. Figures are taken on 2 cores, once idle and once beside a busy loop:
//   taskset -c 4,5 build/bench/bench_table_import

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <optional>
#include <string>

#include "../app/tests/support/FakeDeviceApi.h"
#include "BenchDocumentUi.h"
#include "model/document/CQM40AppDoc.h"

namespace {

std::atomic<long long> liveBytes{0};
std::atomic<long long> peakBytes{0};

void Count(void* p) {
  if (!p) return;
  const long long now = liveBytes += static_cast<long long>(malloc_usable_size(p));
  long long peak = peakBytes.load(std::memory_order_relaxed);
  while (now > peak && !peakBytes.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
}

void Uncount(void* p) {
  if (p) liveBytes -= static_cast<long long>(malloc_usable_size(p));
}

void* CountedNew(std::size_t size) {
  void* p = std::malloc(size ? size : 1);
  if (!p) throw std::bad_alloc();
  Count(p);
  return p;
}

void CountedDelete(void* p) noexcept {
  Uncount(p);
  std::free(p);
}

}  // namespace

void* operator new(std::size_t size) {
  return CountedNew(size);
}
void* operator new[](std::size_t size) {
  return CountedNew(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return CountedNew(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return CountedNew(size);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p) noexcept {
  CountedDelete(p);
}
void operator delete[](void* p) noexcept {
  CountedDelete(p);
}
void operator delete(void* p, std::size_t) noexcept {
  CountedDelete(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  CountedDelete(p);
}

namespace {

constexpr uint32_t kFullSpanPoints = 76659;

class PickedFileUi : public NoUi {
 public:
  std::optional<std::string> AskFile(const FileRequest&) override { return path; }
  std::string path;
};

// "i, -20" for i from 0: rows rising by 1 MHz.
std::string WriteTable(const std::filesystem::path& file, long rows) {
  std::FILE* out = std::fopen(file.c_str(), "w");
  if (!out) return "cannot create " + file.string();
  for (long i = 0; i < rows; ++i) std::fprintf(out, "%ld, -20\n", i);
  return std::fclose(out) == 0 ? std::string() : "cannot write " + file.string();
}

void BM_ImportLimitTable(benchmark::State& state) {
  const long rows = state.range(0);
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("bench_table_import_" + std::to_string(rows) + ".csv");
  if (const std::string error = WriteTable(file, rows); !error.empty()) {
    state.SkipWithError(error.c_str());
    return;
  }
  FakeDeviceApi api;
  PickedFileUi ui;
  ui.path = file.string();
  double peak = 0;
  double gui = 0;
  {
    CQM40AppDoc doc(api, ui, ColorScheme("/nonexistent/cs.ini"));
    // A full-span sweep on the display, as a running sweep leaves it.
    doc.traces->Edit([&](TraceSet& set) {
      Trace& d = *set.display;
      d.Resize(kFullSpanPoints);
      d.binSize = 6.4e9 / (kFullSpanPoints - 1);
      d.settings->Start = 1e6;
      d.settings->Stop = d.settings->Start + d.binSize * (kFullSpanPoints - 1);
      for (uint32_t i = 0; i < kFullSpanPoints; ++i) d.min[i] = d.max[i] = -90;
    });
    for (auto _ : state) {
      state.PauseTiming();
      // The table of the last round goes first, so that each round starts from an empty one.
      {
        LimitTable empty;
        doc.traces->TakeTable(false, empty, false);
      }
      const long long before = liveBytes.load();
      peakBytes = before;
      state.ResumeTiming();
      const auto asked = std::chrono::steady_clock::now();
      const bool ok = doc.OnImportLimitLine();
      const auto back = std::chrono::steady_clock::now();
      doc.WaitForTableImport();
      state.PauseTiming();
      gui = std::max(gui, std::chrono::duration<double, std::milli>(back - asked).count());
      if (!ok || doc.traces->limitTable.Size() != static_cast<size_t>(rows)) {
        state.SkipWithError("the table did not import whole");
        break;
      }
      peak = std::max(peak, static_cast<double>(peakBytes.load() - before));
      state.ResumeTiming();
    }
  }
  const double fileBytes = static_cast<double>(std::filesystem::file_size(file));
  std::filesystem::remove(file);
  state.SetItemsProcessed(state.iterations() * rows);
  state.counters["peak_MB"] = peak / 1e6;
  state.counters["file_MB"] = fileBytes / 1e6;
  state.counters["per_file"] = peak / fileBytes;
  state.counters["gui_ms"] = gui;
}
BENCHMARK(BM_ImportLimitTable)
    ->Arg(1000)
    ->Arg(1000000)
    ->Arg(5000000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
