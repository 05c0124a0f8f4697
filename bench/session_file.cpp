// How long the GUI thread waits for the recorder's answers while a recording goes to a slow disk (a USB
// stick, a network folder): an acquisition thread records full-span traces (76,659 points, a 1.2 MB
// record each) through a disk that takes 200 ms for every write, while this thread, standing for the GUI,
// asks State, Title, Path and Header, one round a millisecond. Every call is timed on its own; the
// longest and the 99.9th percentile of them are reported ("calls" is how many there were, "records" how
// many records the acquisition wrote meanwhile). Between two records the acquisition takes 20 ms for its
// next sweep, so that the GUI thread gets its turn at the lock between them.
//
// Figures are taken on 2 cores, the recording in the system's temporary folder:
//   taskset -c 4,5 build/bench/bench_session_file --benchmark_repetitions=2

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "model/files/SessionFile.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kFullSpanPoints = 76659;
constexpr auto kWriteTime = std::chrono::milliseconds(200);
constexpr auto kSweepTime = std::chrono::milliseconds(20);

// A folder of its own under the system's temporary folder, removed with everything recorded in it.
struct ScratchFolder {
  std::string path;
  ScratchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "bench_session_XXXXXX").string();
    if (::mkdtemp(pattern.data())) path = pattern;
  }
  ~ScratchFolder() {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
};

bool SlowWrite(std::FILE* file, const uint8_t* data, size_t size) {
  std::this_thread::sleep_for(kWriteTime);
  return std::fwrite(data, 1, size, file) == size;
}

void FillFullSpan(Trace& trace) {
  trace.Resize(kFullSpanPoints);
  trace.binSize = 6.4e9 / (kFullSpanPoints - 1);
  trace.startOffset = 0;
  for (uint32_t i = 0; i < kFullSpanPoints; ++i) {
    trace.max[i] = -90 + 3 * std::sin(i * 0.37);
    trace.min[i] = trace.max[i] - 5;
  }
}

template <typename Call>
void TimeCall(std::vector<double>& waits, Call call) {
  const auto start = Clock::now();
  benchmark::DoNotOptimize(call());
  waits.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
}

void BM_GettersWhileRecording(benchmark::State& state) {
  ScratchFolder folder;
  SessionFile file(kSessionSizeLimit, SlowWrite);
  SweepValues settings;
  settings.Start = 9e3;
  settings.Stop = 6.4e9;
  if (folder.path.empty() || !file.OpenForRecording(settings, folder.path, "slow disk")) {
    state.SkipWithError("no recording in the temporary folder");
    return;
  }
  std::atomic<int> records{0};
  std::thread acquisition([&] {
    Trace trace;
    FillFullSpan(trace);
    while (file.WriteRecord(trace)) {
      ++records;
      ++trace.sweepNumber;
      std::this_thread::sleep_for(kSweepTime);
    }
  });

  std::vector<double> waits;
  waits.reserve(1 << 16);
  for (auto _ : state) {
    TimeCall(waits, [&] { return file.State(); });
    TimeCall(waits, [&] { return file.Title(); });
    TimeCall(waits, [&] { return file.Path(); });
    TimeCall(waits, [&] { return file.Header(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  file.CloseRecording();
  acquisition.join();

  std::sort(waits.begin(), waits.end());
  state.counters["calls"] = static_cast<double>(waits.size());
  state.counters["records"] = static_cast<double>(records.load());
  state.counters["longest_ms"] = waits.back();
  state.counters["p999_ms"] = waits[std::min(waits.size() - 1, waits.size() * 999 / 1000)];
}

}  // namespace

BENCHMARK(BM_GettersWhileRecording)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(4);

BENCHMARK_MAIN();
