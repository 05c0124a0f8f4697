// CSV export of a trace and import of limit-line and path-loss tables: the exact texts, the C locale
// under a decimal-comma locale, the table grammar, and the document's commands around them.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <new>
#include <optional>
#include <random>
#include <sstream>
#include <system_error>
#include <thread>

#include "DocumentTestSupport.h"
#include "SessionTestSupport.h"
#include "ShellTestFiles.h"
#include "SweepingDevice.h"
#include "TraceTestSupport.h"
#include "model/document/CQM40AppDoc.h"
#include "model/document/DocumentHandlers.h"
#include "model/files/TraceCsv.h"
#include "model/traces/TraceSet.h"
#include "model/units/NumberFormat.h"

namespace {

using namespace sessiontest;

std::string Export(const Trace& trace, int mode) {
  char* data = nullptr;
  size_t size = 0;
  std::FILE* out = open_memstream(&data, &size);
  EXPECT_TRUE(ExportTraceCSV(trace, mode, out));
  std::fclose(out);
  std::string text(data, size);
  std::free(data);
  return text;
}

struct ExportCase {
  const char* name;
  int unit;
  int mode;
  int demod;
  double binSize;
  std::vector<double> min, max;
  const char* text;
};

class TraceCsvTest : public ::testing::Test {
 protected:
  void TearDown() override { std::setlocale(LC_ALL, "C"); }
};

TEST_F(TraceCsvTest, ExportTexts) {
  const ExportCase cases[] = {
      {"dBm",
       AmplitudeUnit::dBm,
       AnalysisMode::Swept,
       0,
       1e6,
       {-50, -60.25},
       {-20, -30.5},
       "Frequency(hz), Amp Min(dBm), Amp Max(dBm)\n"
       "100.000000, -50.000000, -20.000000\n101.000000, -60.250000, -30.500000\n"},
      {"dBuV adds 106.98",
       AmplitudeUnit::dBuV,
       AnalysisMode::Swept,
       0,
       1e6,
       {-50, -60},
       {-20, 0},
       "Frequency(hz), Amp Min(dBuV), Amp Max(dBuV)\n"
       "100.000000, 56.980000, 86.980000\n101.000000, 46.980000, 106.980000\n"},
      {"mV is kept",
       AmplitudeUnit::mV,
       AnalysisMode::Swept,
       0,
       1e6,
       {0.5, 1},
       {223.607, 2},
       "Frequency(hz), Amp Min(mV), Amp Max(mV)\n"
       "100.000000, 0.500000, 223.607000\n101.000000, 1.000000, 2.000000\n"},
      {"V from mV",
       AmplitudeUnit::V,
       AnalysisMode::Swept,
       0,
       1e6,
       {500, 1},
       {1500, 2},
       "Frequency(hz), Amp Min(V), Amp Max(V)\n"
       "100.000000, 0.500000, 1.500000\n101.000000, 0.001000, 0.002000\n"},
      {"zero span time axis",
       AmplitudeUnit::dBm,
       AnalysisMode::ZeroSpan,
       0,
       1e-6,
       {-50, -51},
       {-20, -21},
       "Time(ms), Amp Min(dBm), Amp Max(dBm)\n"
       "0.000000, -50.000000, -20.000000\n0.001000, -51.000000, -21.000000\n"},
      {"zero span frequency axis",
       AmplitudeUnit::dBuV,
       AnalysisMode::ZeroSpan,
       1,
       1e-6,
       {-1500.5, 0},
       {2500.25, 1},
       "Time(ms), Amp Min(HZ), Amp Max(HZ)\n"
       "0.000000, -1500.500000, 2500.250000\n0.001000, 0.000000, 1.000000\n"},
      {"unknown unit",
       99,
       AnalysisMode::Swept,
       0,
       1e6,
       {-50, -60},
       {-20, -30},
       "Frequency(hz), Amp Min(), Amp Max()\n"
       "100.000000, -50.000000, -20.000000\n101.000000, -60.000000, -30.000000\n"},
  };
  for (const char* locale : {"C", "de_DE.UTF-8"}) {
    ASSERT_NE(std::setlocale(LC_ALL, locale), nullptr) << locale;
    for (const ExportCase& c : cases) {
      SCOPED_TRACE(std::string(locale) + " " + c.name);
      Trace t;
      test::Fill(t, c.max, 100e6, c.binSize, c.unit);
      for (size_t i = 0; i < c.min.size(); ++i) t.min[i] = c.min[i];
      t.settings->ZeroSpanDemod = c.demod;
      EXPECT_EQ(Export(t, c.mode), c.text);
    }
  }
}

TEST_F(TraceCsvTest, EveryExportedValueReadsBackWithinHalfAMicro) {
  std::mt19937 random(7);
  std::uniform_real_distribution<double> level(-160, 20);
  std::vector<double> values(2000);
  for (double& v : values) v = level(random);
  Trace t;
  test::Fill(t, values, 9e3, 3001.5, AmplitudeUnit::dBm);
  t.startOffset = 250.25;
  for (size_t i = 0; i < values.size(); ++i) t.min[i] = values[i] - level(random) * 1e-3;
  std::setlocale(LC_ALL, "de_DE.UTF-8");
  std::istringstream in(Export(t, AnalysisMode::Swept));
  in.imbue(std::locale::classic());
  std::string line;
  std::getline(in, line);
  size_t rows = 0;
  for (; std::getline(in, line); ++rows) {
    std::istringstream row(line);
    row.imbue(std::locale::classic());
    double x, lo, hi;
    char c1, c2;
    ASSERT_TRUE(row >> x >> c1 >> lo >> c2 >> hi) << line;
    EXPECT_NEAR(x, (9e3 + 250.25 + rows * 3001.5) / 1e6, 5e-7);
    EXPECT_NEAR(lo, t.min[rows], 5e-7);
    EXPECT_NEAR(hi, t.max[rows], 5e-7);
  }
  EXPECT_EQ(rows, values.size());
}

// An export in dBm without its header is a limit table: laid back on the trace it came from, every point
// gets its own values as limits, the first one too wherever the device put it around Start (its CSV
// frequency is the frequency the limit is taken at). The file keeps whole hertz: where a point lies off
// its row by a fraction of a hertz, it takes that fraction of the way to the next row's value, and no
// more.
TEST_F(TraceCsvTest, AnExportReadBackAsLimitsLimitsEveryBinToItself) {
  // Every seventh point stands 60 dB above its neighbours, the first one among them.
  const auto level = [](uint32_t i) { return -90 + (i % 7 == 0 ? 60.0 : 0.25 * (i % 5)); };
  // Stops at the first point that fails, so that each geometry tells its own.
  const auto check = [&](const test::DeviceGeometry& g) {
    SCOPED_TRACE(g.what);
    Trace t;
    test::Fill(t, g, level);
    const std::string text = Export(t, AnalysisMode::Swept);
    LimitTable table;
    ASSERT_EQ(ParseLimitTable(std::string_view(text).substr(text.find('\n') + 1), table), TableParse::Ok);
    ASSERT_EQ(table.Size(), g.length);
    Trace limit;
    limit.CopyFrom(t);
    ASSERT_TRUE(InterpolateLimitTable(table, limit));
    const std::vector<double>& rows = table.Frequency();
    const std::vector<double>& lower = table.Lower();
    const std::vector<double>& upper = table.Upper();
    for (uint32_t i = 0; i < g.length; ++i) {
      ASSERT_NEAR(upper[i], t.max[i], 5e-7) << i;
      const double off = std::fabs(rows[i] - t.Frequency(i));
      ASSERT_LE(off, 0.5 + 1e-6) << i;
      const uint32_t before = i == 0 ? i : i - 1;
      const uint32_t after = i + 1 == g.length ? i : i + 1;
      const double step = std::max({std::fabs(upper[after] - upper[i]), std::fabs(upper[before] - upper[i]),
                                    std::fabs(lower[after] - lower[i]), std::fabs(lower[before] - lower[i])});
      const double allowed = off / (g.binSize - 1) * step + 1e-9;
      ASSERT_NEAR(limit.min[i], lower[i], allowed) << i;
      ASSERT_NEAR(limit.max[i], upper[i], allowed) << i;
    }
  };
  for (const test::DeviceGeometry& g : test::kDeviceGeometries) check(g);
  check({"a whole-hertz grid", 100e6, 101e6, 2500, -1000, 400});
}

struct ImportCase {
  const char* name;
  std::string text;
  bool ok;
  std::vector<double> frequency, lower, upper;
};

// The table parser as it was when every number went through the C library: the reference whose every
// accepted file must still give the same table, bit for bit.
TableParse ReferenceParse(std::string_view text, LimitTable& table) {
  table.Clear();
  size_t at = 0;
  while (at < text.size()) {
    size_t n = 0;
    while (n < 255 && at + n < text.size()) {
      if (text[at + n++] == '\n') break;
    }
    char line[256];
    std::memcpy(line, text.data() + at, n);
    line[n] = '\0';
    at += n;
    double v[3] = {0, 0, 0};
    const char* p = line;
    int count = 0;
    while (count < 3) {
      if (count > 0) {
        if (*p != ',') break;
        ++p;
        while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
      }
      const char* end = nullptr;
      v[count] = ParseLeadingDouble(p, &end);
      if (end == p) break;
      p = end;
      ++count;
    }
    bool added = false;
    if (count == 2) added = table.Append(v[0] * 1e6, -250, v[1]);
    if (count == 3) added = table.Append(v[0] * 1e6, v[1], v[2]);
    if (!added) {
      table.Clear();
      return TableParse::UnknownFormat;
    }
  }
  return TableParse::Ok;
}

bool SameBits(const std::vector<double>& a, const std::vector<double>& b) {
  // Empty vectors may hold no array at all, which memcmp must not be given.
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

bool SameTable(const LimitTable& a, const LimitTable& b) {
  return SameBits(a.Frequency(), b.Frequency()) && SameBits(a.Lower(), b.Lower()) &&
         SameBits(a.Upper(), b.Upper());
}

// The text as a table file read through ReadLimitTableFile (an unnamed temporary file).
TableRead ReadAsFile(std::string_view text, LimitTable& table) {
  std::FILE* file = std::tmpfile();
  EXPECT_NE(file, nullptr);
  if (!file) return TableRead::Unreadable;
  EXPECT_EQ(std::fwrite(text.data(), 1, text.size(), file), text.size());
  std::rewind(file);
  return ReadLimitTableFile(file, table);
}

TEST_F(TraceCsvTest, TableLines) {
  const std::string longLine = "100," + std::string(300, ' ') + "-20\n";
  // Two rows in one line: the first piece ends after 255 characters, the rest is a piece of its own.
  const std::string twoPieces = "1,2" + std::string(252, ' ') + "3,4\n";
  const ImportCase cases[] = {
      {"two numbers", "100,-20\n", true, {100e6}, {-250}, {-20}},
      {"three numbers", "100, -50, -20\n", true, {100e6}, {-50}, {-20}},
      {"rows and trailing text",
       "100,-20 dBm\n200.5,\t-60,-10,7\n300,-5",
       true,
       {100e6, 200.5e6, 300e6},
       {-250, -60, -250},
       {-20, -10, -5}},
      {"CRLF lines", "100,-20\r\n200,-30\r\n", true, {100e6, 200e6}, {-250, -250}, {-20, -30}},
      {"no lines", "", true, {}, {}, {}},
      {"exponents, signs and bare points",
       "1e2,-2E1\n+150,+.5\n200.,-20.\n.25e3,-1e-1,7e+0\n",
       true,
       {100e6, 150e6, 200e6, 250e6},
       {-250, -250, -250, -1e-1},
       {-20, 0.5, -20, 7}},
      {"an exponent without digits ends the number",
       "100,-20e\n200,-30e+\n",
       true,
       {100e6, 200e6},
       {-250, -250},
       {-20, -30}},
      {"white space before a number and after a comma", " \t100,\v\f-20\n", true, {100e6}, {-250}, {-20}},
      {"hexadecimal", "0x10,-0X1p4\n", true, {16e6}, {-250}, {-16}},
      {"many digits and the edges of double",
       "0.1000000000000000055511151231257827,123456789012345678901234567890\n"
       "1,4.9e-324\n2,1e-400\n3,1.7976931348623157e308\n",
       true,
       {0.1e6, 1e6, 2e6, 3e6},
       {-250, -250, -250, -250},
       {123456789012345678901234567890.0, 4.9e-324, 0, 1.7976931348623157e308}},
      {"a NUL ends the line's text", std::string("100,-20\0junk\n", 13), true, {100e6}, {-250}, {-20}},
      {"a comma with nothing after it", "100,-20,\n", true, {100e6}, {-250}, {-20}},
      {"one line, two pieces", twoPieces, true, {1e6, 3e6}, {-250, -250}, {2, 4}},
      {"header", "Frequency(hz), Amp Min(dBm), Amp Max(dBm)\n100,-20\n", false, {}, {}, {}},
      {"empty last line", "100,-20\n\n", false, {}, {}, {}},
      {"empty CRLF line", "100,-20\r\n\r\n", false, {}, {}, {}},
      {"one number", "100\n", false, {}, {}, {}},
      {"the line ends after a comma", "100,\n-20\n", false, {}, {}, {}},
      {"space before comma", "100 ,-20\n", false, {}, {}, {}},
      {"a sign alone", "100,-\n", false, {}, {}, {}},
      {"a point alone", "100,.\n", false, {}, {}, {}},
      {"nan", "100,nan\n", false, {}, {}, {}},
      {"nan with text", "100,nan(7)\n", false, {}, {}, {}},
      {"infinite frequency", "inf,-20\n", false, {}, {}, {}},
      {"infinity", "100,-infinity\n", false, {}, {}, {}},
      {"a value beyond double", "100,1e400\n", false, {}, {}, {}},
      {"a frequency beyond double in Hz", "1.7976931348623157e308,-20\n", false, {}, {}, {}},
      {"falling rows", "200,-20\n100,-20\n", false, {}, {}, {}},
      {"two rows at one frequency", "100,-20\n100,-40\n", false, {}, {}, {}},
      {"a line longer than 255 characters is read in pieces", longLine, false, {}, {}, {}},
  };
  for (const char* locale : {"C", "de_DE.UTF-8"}) {
    ASSERT_NE(std::setlocale(LC_ALL, locale), nullptr);
    for (const ImportCase& c : cases) {
      SCOPED_TRACE(std::string(locale) + " " + c.name);
      LimitTable table;
      ASSERT_TRUE(table.Append(1, 2, 3));  // cleared first
      EXPECT_EQ(ParseLimitTable(c.text, table) == TableParse::Ok, c.ok);
      EXPECT_EQ(table.Frequency(), c.frequency);
      EXPECT_EQ(table.Lower(), c.lower);
      EXPECT_EQ(table.Upper(), c.upper);

      LimitTable reference;
      EXPECT_EQ(ReferenceParse(c.text, reference) == TableParse::Ok, c.ok);
      EXPECT_TRUE(SameTable(table, reference));
      LimitTable read;
      ASSERT_TRUE(read.Append(1, 2, 3));
      EXPECT_EQ(ReadAsFile(c.text, read), c.ok ? TableRead::Ok : TableRead::UnknownFormat);
      EXPECT_TRUE(SameTable(read, reference));
    }
  }
}

// Lines made of number-like pieces (digits, points, exponents, signs, words the C library takes, white
// space), each parsed alone: the parser accepts exactly what the reference accepts, with the same bits.
TEST_F(TraceCsvTest, EveryLineReadsAsTheCLibraryReadsIt) {
  std::mt19937 random(49);
  const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  const auto digits = [&](int most) {
    std::string out;
    for (int k = pick(most + 1); k > 0; --k) out += static_cast<char>('0' + pick(10));
    return out;
  };
  const char* const words[] = {"inf", "INFINITY", "nan", "0x1.8p3", "0x", "-0", "+-1", "e5", "1e", "."};
  const auto number = [&] {
    std::string out;
    if (pick(4) == 0) out += " \t\v"[pick(3)];
    if (pick(10) == 0) return out + words[pick(10)];
    if (pick(3) == 0) out += "+-"[pick(2)];
    out += digits(pick(5) == 0 ? 24 : 8);
    if (pick(2) == 0) out += "." + digits(pick(5) == 0 ? 24 : 7);
    if (pick(3) == 0) {
      out += "eE"[pick(2)];
      if (pick(2) == 0) out += "+-"[pick(2)];
      out += digits(pick(8) == 0 ? 5 : 2);
    }
    return out;
  };
  int accepted = 0;
  for (int i = 0; i < 40000; ++i) {
    std::string line = number();
    for (int k = 1 + pick(3); k > 0; --k) line += std::string(",", 1) + (pick(3) == 0 ? " " : "") + number();
    if (pick(4) == 0) line += " dBm";
    line += pick(5) == 0 ? "\r\n" : "\n";
    SCOPED_TRACE(line);
    LimitTable table, reference;
    const TableParse parsed = ParseLimitTable(line, table);
    ASSERT_EQ(parsed, ReferenceParse(line, reference));
    ASSERT_TRUE(SameTable(table, reference));
    accepted += parsed == TableParse::Ok;
  }
  // Most lines are rows: the comparison is mostly of values, not of refusals.
  EXPECT_GT(accepted, 20000) << accepted;
}

class TableFileTest : public ScratchFolder {};

// A file is read in slices of 1 MiB: rows, a row split over two pieces, and a CRLF pair fall across
// the slice boundaries, and the table is the one the whole text gives.
TEST_F(TableFileTest, RowsAcrossReadSlicesGiveTheTableOfTheWholeText) {
  std::string text;
  int row = 0;
  std::mt19937 random(7);
  while (text.size() < 3u * 1024 * 1024 + 500) {
    switch (random() % 4) {
      case 0:
        text += std::to_string(++row) + ".5, -" + std::to_string(random() % 100) + ".25\r\n";
        break;
      case 1:
        text += std::to_string(++row) + "," + std::string(random() % 60, ' ') + "-20\n";
        break;
      case 2: {
        // Two rows in one line, the first filling a piece.
        std::string first = std::to_string(++row) + ",-30";
        first += std::string(255 - first.size(), ' ');
        text += first + std::to_string(++row) + ", -40, -10\n";
        break;
      }
      default:
        text += std::to_string(++row) + ", -50, -" + std::to_string(random() % 1000) + "e-2\n";
    }
  }
  text += std::to_string(++row) + ",-1";  // no line feed at the end
  WriteFile(PathOf("rows.csv"), text);

  LimitTable whole, reference;
  ASSERT_EQ(ParseLimitTable(text, whole), TableParse::Ok);
  ASSERT_EQ(ReferenceParse(text, reference), TableParse::Ok);
  EXPECT_EQ(whole.Size(), static_cast<size_t>(row));
  EXPECT_TRUE(SameTable(whole, reference));

  LimitTable read;
  ASSERT_EQ(ReadLimitTableFile(OpenLimitTableFile(PathOf("rows.csv")), read), TableRead::Ok);
  EXPECT_TRUE(SameTable(read, reference));

  // A bad line past the first slice still empties the table.
  WriteFile(PathOf("bad.csv"), text + "\nnot a row\n");
  ASSERT_EQ(ReadLimitTableFile(OpenLimitTableFile(PathOf("bad.csv")), read), TableRead::UnknownFormat);
  EXPECT_TRUE(read.Empty());
}

// Counting the rows of a table at the size limit is a read of its own: a reader that gives up (the
// program closing) is asked after the first slice counted, not only once the whole file is in. The file
// here is a socket whose writer sends a little more than one slice and then holds it open until the
// reader has been asked (or 30 s have passed), so a reader asked only at the end of the file would be
// asked only once the writer gave up.
TEST_F(TableFileTest, AReaderThatGivesUpIsAskedWhileTheRowsAreBeingCounted) {
  int ends[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
  std::mutex mutex;
  std::condition_variable changed;
  bool asked = false, writerDone = false, askedBeforeTheEnd = false;
  std::thread writer([&] {
    std::string text;
    while (text.size() < (1u << 20) + 100) text += "100, -20\n";
    for (size_t at = 0; at < text.size();) {
      // The reader may give up and close its end before the last bytes are sent: no SIGPIPE then.
      const ssize_t n = ::send(ends[1], text.data() + at, text.size() - at, MSG_NOSIGNAL);
      if (n <= 0) break;
      at += static_cast<size_t>(n);
    }
    std::unique_lock lock(mutex);
    changed.wait_for(lock, std::chrono::seconds(30), [&] { return asked; });
    writerDone = true;
    ::close(ends[1]);
  });
  LimitTable table;
  const TableRead read = ReadLimitTableFile(::fdopen(ends[0], "r"), table, [&] {
    std::lock_guard lock(mutex);
    if (!asked) askedBeforeTheEnd = !writerDone;
    asked = true;
    changed.notify_all();
    return true;
  });
  writer.join();
  EXPECT_EQ(read, TableRead::Abandoned);
  EXPECT_TRUE(askedBeforeTheEnd) << "the reader was asked only once the whole file was counted";
  EXPECT_TRUE(table.Empty());
}

class CsvCommandTest : public ScratchFolder {
 protected:
  void SetUp() override {
    ScratchFolder::SetUp();
    SetMessagePresenter(&messages);
    doc = std::make_unique<CQM40AppDoc>(device, ui, ColorScheme(PathOf("cs.ini")));
  }
  void TearDown() override {
    doc.reset();
    SetMessagePresenter(nullptr);
    ScratchFolder::TearDown();
  }
  // The display trace of a halted sweep, -50 dBm over 100 to 200 MHz.
  void ShowHaltedSweep() {
    doc->traces->Edit(
        [](TraceSet& set) { test::Fill(*set.display, std::vector<double>(101, -50), 100e6, 1e6); });
  }
  SweepingDevice device;
  CountingUi ui;
  MessageLog messages;
  std::unique_ptr<CQM40AppDoc> doc;
};

TEST_F(CsvCommandTest, ExportThenImportAsALimitLineReproducesTheTrace) {
  std::vector<double> values(501);
  for (size_t i = 0; i < values.size(); ++i) values[i] = -90 + 40 * std::sin(i * 0.05) + i * 1e-7;
  {
    doc->traces->Edit([&](TraceSet&) {
      Trace& d = *doc->traces->display;
      test::Fill(d, values, 100e6, 200e3, AmplitudeUnit::dBm);
      for (size_t i = 0; i < values.size(); ++i) d.min[i] = values[i] - 7.5;
    });
  }
  ui.files.Answer(PathOf("trace.csv"));
  ASSERT_TRUE(doc->OnExportTraceCSV());
  EXPECT_TRUE(ui.files.asked.back().save);
  EXPECT_EQ(ui.files.asked.back().filter, "CSV Files (*.csv)|*.csv||");
  EXPECT_EQ(ui.files.asked.back().defaultExtension, "csv");
  const std::string text = ReadFile(PathOf("trace.csv"));
  WriteFile(PathOf("table.csv"), text.substr(text.find('\n') + 1));

  ui.files.Answer(PathOf("table.csv"));
  ASSERT_TRUE(doc->OnImportLimitLine());
  doc->WaitForTableImport();
  EXPECT_EQ(ui.files.asked.back().filter, "Comma Separated Value Files (*.csv)|*.csv||");
  EXPECT_TRUE(doc->traces->limitOn);
  doc->traces->Read([&](const TraceSet&) {
    const Trace& limit = *doc->traces->limit;
    ASSERT_EQ(limit.length, values.size());
    for (size_t i = 0; i + 1 < values.size(); ++i) {
      EXPECT_NEAR(limit.max[i], values[i], 5e-7) << i;
      EXPECT_NEAR(limit.min[i], values[i] - 7.5, 5e-7) << i;
    }
    // The bin at Stop is left out: the interpolation holds the bins at and beyond Stop at the row it
    // stands on when the bin frequency reaches Stop, which rounding decides.
    EXPECT_TRUE(messages.Texts().empty());
  });
}

TEST_F(CsvCommandTest, ImportFailuresSwitchTheFeatureOff) {
  ASSERT_TRUE(doc->traces->pathLossTable.Append(1e6, 0, 3));
  doc->traces->pathLossOn = true;
  ui.files.Cancel();
  EXPECT_FALSE(doc->OnImportPathLoss());
  EXPECT_FALSE(doc->traces->pathLossOn);
  EXPECT_EQ(doc->traces->pathLossTable.Size(), 1u);  // a cancel keeps the table

  doc->traces->pathLossOn = true;
  ui.files.Answer(PathOf("missing.csv"));
  EXPECT_FALSE(doc->OnImportPathLoss());
  EXPECT_FALSE(doc->traces->pathLossOn);
  EXPECT_EQ(doc->traces->pathLossTable.Size(), 1u);

  doc->traces->pathLossOn = true;
  WriteFile(PathOf("bad.csv"), "1,2\n0.5,3\n");
  ui.files.Answer(PathOf("bad.csv"));
  EXPECT_TRUE(doc->OnImportPathLoss());  // the file opened; its rows are found wrong off the GUI thread
  doc->WaitForTableImport();
  EXPECT_FALSE(doc->traces->pathLossOn);
  EXPECT_TRUE(doc->traces->pathLossTable.Empty());
  EXPECT_EQ(messages.Texts(),
            (std::vector<std::string>{"Warning: Issues opening file for importing limit lines",
                                      "Warning: Encountered unknown limit line format"}));
}

// The command hands the read, the parse and the hand-over of the table to a thread of its own: it is back
// while the trace set is still held elsewhere (by the render thread, say), and the table is in once that
// lets go. A command that did the work itself would wait for the lock (here until the holder gives up).
TEST_F(CsvCommandTest, AnImportLeavesTheGuiThreadBeforeTheTableIsIn) {
  std::string table;
  for (int row = 1; row <= 1000; ++row) table += std::to_string(row) + ", -20\n";
  WriteFile(PathOf("limits.csv"), table);
  std::mutex mutex;
  std::condition_variable changed;
  bool held = false, returned = false, released = false;
  std::thread holder([&] {
    doc->traces->Edit([&](TraceSet&) {
      std::unique_lock lock(mutex);
      held = true;
      changed.notify_all();
      changed.wait_for(lock, std::chrono::seconds(30), [&] { return returned; });
      released = true;
    });
  });
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return held; });
  }
  ui.files.Answer(PathOf("limits.csv"));
  const bool started = doc->OnImportLimitLine();
  {
    std::lock_guard lock(mutex);
    EXPECT_FALSE(released) << "the command waited for the trace set";
    returned = true;
  }
  changed.notify_all();
  holder.join();
  doc->WaitForTableImport();
  EXPECT_TRUE(started);
  EXPECT_EQ(doc->traces->limitTable.Size(), 1000u);
  EXPECT_TRUE(messages.Texts().empty());
}

using ImportPoint = CQM40AppDoc::TableImportPoint;

// Holds an import's thread at the first pass of one point until the test lets it go, and counts the
// passes of the Reading point after that.
class ImportHold {
 public:
  explicit ImportHold(ImportPoint at) : at_(at) {}
  std::function<void(ImportPoint)> Hook() {
    return [this](ImportPoint point) {
      std::unique_lock lock(mutex_);
      if (released_) {
        readingAfter_ += point == ImportPoint::Reading;
      } else if (point == at_ && !held_) {
        held_ = true;
        changed_.notify_all();
        changed_.wait_for(lock, std::chrono::seconds(30), [&] { return released_; });
      }
    };
  }
  bool WaitHeld() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return held_; });
  }
  void Release() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    changed_.notify_all();
  }
  int ReadingAfter() {
    std::lock_guard lock(mutex_);
    return readingAfter_;
  }

 private:
  const ImportPoint at_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false, released_ = false;
  int readingAfter_ = 0;
};

// Three read slices: an import that read on would pass the Reading point again.
void WriteThreeSliceTable(const std::string& path) {
  std::string text;
  for (int row = 0; text.size() < (3u << 20); ++row) text += std::to_string(row) + ", -20\n";
  std::ofstream(path, std::ios::binary) << text;
}

// Each feature's import, held while its rows are read and at its hand-over.
struct HeldImport {
  bool pathLoss;
  ImportPoint at;
};
constexpr HeldImport kHeldImports[] = {{false, ImportPoint::Reading},
                                       {false, ImportPoint::HandOver},
                                       {true, ImportPoint::Reading},
                                       {true, ImportPoint::HandOver}};

// Trace > Disable given while an import of the same table is still being read (held once its rows are
// counted, or once it is parsed and about to be handed over): the Disable stands when the import ends,
// the table that was in stays, the import reads no further and says nothing, and the lines go at once.
TEST_F(CsvCommandTest, ADisableGivenWhileTheImportRunsStands) {
  WriteThreeSliceTable(PathOf("limits.csv"));
  ShowHaltedSweep();
  DocumentHandlers commands(*doc);
  for (const HeldImport& c : kHeldImports) {
    SCOPED_TRACE(std::string(c.pathLoss ? "path loss" : "limit lines") +
                 (c.at == ImportPoint::Reading ? ", held while reading" : ", held at the hand-over"));
    LimitTable& table = c.pathLoss ? doc->traces->pathLossTable : doc->traces->limitTable;
    std::atomic<bool>& on = c.pathLoss ? doc->traces->pathLossOn : doc->traces->limitOn;
    LimitTable before;
    ASSERT_TRUE(before.Assign({150e6}, {-90}, {-10}));
    doc->traces->Edit([&](TraceSet&) { table = before; });
    messages.Clear();

    ImportHold hold(c.at);
    doc->SetTableImportHook(hold.Hook());
    ui.files.Answer(PathOf("limits.csv"));
    EXPECT_TRUE(c.pathLoss ? doc->OnImportPathLoss() : doc->OnImportLimitLine());
    EXPECT_TRUE(hold.WaitHeld());
    const int redraws = ui.redraws;
    if (c.pathLoss) {
      commands.OnDisablePathLoss();
    } else {
      commands.OnDisableLimitLines();
      EXPECT_GT(ui.redraws, redraws) << "the lines stayed on the screen";
    }
    hold.Release();
    doc->WaitForTableImport();
    doc->SetTableImportHook(nullptr);

    EXPECT_FALSE(on) << "the import switched the feature on again";
    EXPECT_EQ(table.Size(), 1u) << "the cancelled import's table came in";
    EXPECT_EQ(hold.ReadingAfter(), 0) << "the cancelled import read on";
    EXPECT_TRUE(messages.Texts().empty());
  }
  // The Disables hold back no later import.
  ui.files.Answer(PathOf("limits.csv"));
  ASSERT_TRUE(doc->OnImportLimitLine());
  doc->WaitForTableImport();
  EXPECT_TRUE(doc->traces->limitOn);
  EXPECT_GT(doc->traces->limitTable.Size(), 1u);
}

// The program closes while a table is still being read (held once the first slice is counted, or once
// it is parsed and about to be handed over): the close cancels the import as a Disable would, but keeps
// the feature as it stood. The import reads no further, takes nothing, says nothing and calls into no
// window once the close has begun; and its thread has ended when the close returns, so the windows can
// go. The closed document starts no import and no acquisition.
TEST_F(CsvCommandTest, ClosingTheDocumentCancelsARunningImportAndWaitsForIt) {
  WriteThreeSliceTable(PathOf("limits.csv"));
  for (const HeldImport& c : kHeldImports) {
    SCOPED_TRACE(std::string(c.pathLoss ? "path loss" : "limit lines") +
                 (c.at == ImportPoint::Reading ? ", held while reading" : ", held at the hand-over"));
    doc = std::make_unique<CQM40AppDoc>(device, ui, ColorScheme(PathOf("cs.ini")));
    ShowHaltedSweep();
    LimitTable& table = c.pathLoss ? doc->traces->pathLossTable : doc->traces->limitTable;
    std::atomic<bool>& on = c.pathLoss ? doc->traces->pathLossOn : doc->traces->limitOn;
    doc->traces->Edit([&](TraceSet&) { ASSERT_TRUE(table.Assign({150e6}, {-90}, {-10})); });
    on = true;
    messages.Clear();

    ImportHold hold(c.at);
    doc->SetTableImportHook(hold.Hook());
    ui.files.Answer(PathOf("limits.csv"));
    ASSERT_TRUE(c.pathLoss ? doc->OnImportPathLoss() : doc->OnImportLimitLine());
    ASSERT_TRUE(hold.WaitHeld());
    const int redraws = ui.redraws;
    std::thread closer([&] { doc->OnCloseDocument(); });
    EXPECT_TRUE(WaitUntil([&] { return doc->Closed(); }));
    hold.Release();
    closer.join();

    EXPECT_FALSE(doc->TableImportRunning()) << "the close left the import's thread running";
    // Whatever an import left running would still do.
    doc->WaitForTableImport();
    doc->SetTableImportHook(nullptr);
    EXPECT_EQ(ui.redraws, redraws) << "the import called into the view after the close began";
    EXPECT_TRUE(messages.Texts().empty());
    EXPECT_EQ(hold.ReadingAfter(), 0) << "the cancelled import read on";
    EXPECT_EQ(table.Size(), 1u) << "the cancelled import's table came in";
    EXPECT_TRUE(on) << "the close switched the feature";

    ui.files.Answer(PathOf("limits.csv"));
    EXPECT_FALSE(doc->OnImportLimitLine());
    EXPECT_FALSE(doc->TableImportRunning());
    doc->StartAcquisition();
    EXPECT_FALSE(doc->AcquisitionRunning());
    doc->WaitForTableImport();
    doc->StopAcquisition();
  }
}

// A close handled in the file dialog's own event loop (SIGTERM, the window's close): the closed document
// takes nothing from the dialog once it returns, whatever was picked. It starts no import, switches no
// feature and says nothing.
TEST_F(CsvCommandTest, ACloseWhileTheFileIsAskedForLeavesTheImportUndone) {
  WriteFile(PathOf("limits.csv"), "0, -100, -20\n1000, -100, -20\n");
  const std::optional<std::string> picks[] = {PathOf("limits.csv"), PathOf("missing.csv"), std::nullopt};
  for (const std::optional<std::string>& pick : picks) {
    SCOPED_TRACE(pick.value_or("cancelled"));
    doc = std::make_unique<CQM40AppDoc>(device, ui, ColorScheme(PathOf("cs.ini")));
    ASSERT_TRUE(doc->traces->limitTable.Append(150e6, -90, -10));
    doc->traces->limitOn = true;
    messages.Clear();
    std::atomic<int> passes{0};
    doc->SetTableImportHook([&](ImportPoint) { ++passes; });
    ui.files.whileOpen = [&] { doc->OnCloseDocument(); };
    if (pick) {
      ui.files.Answer(*pick);
    } else {
      ui.files.Cancel();
    }
    EXPECT_FALSE(doc->OnImportLimitLine());
    ui.files.whileOpen = nullptr;
    EXPECT_TRUE(doc->Closed());
    EXPECT_FALSE(doc->TableImportRunning()) << "an import started on the closed document";
    doc->WaitForTableImport();
    EXPECT_EQ(passes, 0) << "the closed document read the file";
    EXPECT_TRUE(doc->traces->limitOn) << "the closed document switched the feature off";
    EXPECT_EQ(doc->traces->limitTable.Size(), 1u);
    EXPECT_TRUE(messages.Texts().empty());
  }
}

// Shows each message box by running the document's close inside it, as a SIGTERM or the window's close
// handled in the box's own event loop does, and keeps the texts.
class ClosingMessageBoxes : public MessagePresenter {
 public:
  explicit ClosingMessageBoxes(CQM40AppDoc& doc) : doc_(doc) {}
  void Show(MessageKind kind, const std::string& text) override {
    doc_.OnCloseDocument();
    shown.push_back(std::string(MessageCaption(kind)) + ": " + text);
  }
  [[noreturn]] void Fatal(const std::string&) override { std::abort(); }
  std::vector<std::string> shown;

 private:
  CQM40AppDoc& doc_;
};

// No thread to be had for an import: it is read on the GUI thread, where its message box runs an event
// loop of its own, and a close handled in that loop ends the document there and then. Each of the
// import's messages in turn. Each case runs in a child process that a close which never comes back ends
// (the close would wait for the import's own thread), so that it fails instead of hanging the run.
TEST_F(CsvCommandTest, ACloseInTheMessageBoxOfAnImportReadOnTheGuiThreadEnds) {
  struct Case {
    const char* name;
    const char* table;
    std::function<void(CQM40AppDoc&)> fault;
    const char* message;
  } cases[] = {
      {"a table of no known format", "0, -100, -20\nlimits\n", nullptr,
       "Warning: Encountered unknown limit line format"},
      {"no room for the rows", "0, -100, -20\n",
       [](CQM40AppDoc& d) {
         d.SetTableImportHook([](ImportPoint point) {
           if (point == ImportPoint::Reading) throw std::bad_alloc();
         });
       },
       "Warning: Issues opening file for importing limit lines"},
      {"a hand-over that fails", "0, -100, -20\n",
       [](CQM40AppDoc& d) {
         d.traces->SetHandOverHook([](TraceSet::HandOverStep) { throw std::bad_alloc(); });
       },
       "Warning: Issues opening file for importing limit lines"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(PathOf("limits.csv"), c.table);
    const auto importAndClose = [&] {
      std::signal(SIGALRM, [](int) {
        static const char text[] = "the close in the message box never came back\n";
        [[maybe_unused]] const auto written = ::write(STDERR_FILENO, text, sizeof text - 1);
        std::_Exit(2);
      });
      ::alarm(30);
      ShowHaltedSweep();
      ClosingMessageBoxes boxes(*doc);
      SetMessagePresenter(&boxes);
      doc->SetTableImportStartHook(
          [] { throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again)); });
      if (c.fault) c.fault(*doc);
      ui.files.Answer(PathOf("limits.csv"));
      const bool imported = doc->OnImportLimitLine();
      const bool shown = boxes.shown == std::vector<std::string>{c.message};
      std::fprintf(stderr, "imported %d, closed %d, shown %d\n", imported, doc->Closed(), shown);
      std::_Exit(imported && doc->Closed() && shown ? 0 : 1);
    };
    EXPECT_EXIT(importAndClose(), ::testing::ExitedWithCode(0), "imported 1, closed 1, shown 1");
  }
}

// Every step of the hand-over that can fail (the copy of the sweep, the interpolation, the verdict) fails
// in turn: nothing of the new table is taken (the table, its lines, the switch and the verdict are the
// ones from before, as a frame would show them) and the user is told that the file did not come in. The
// same file comes in whole afterwards.
TEST_F(CsvCommandTest, AHandOverThatFailsTakesNothingAndSaysSo) {
  WriteFile(PathOf("limits.csv"), "0, -100, -20\n1000, -100, -20\n");
  using Step = TraceSet::HandOverStep;
  struct Case {
    bool pathLoss;
    Step step;
  } cases[] = {{false, Step::Copy},
               {false, Step::Interpolate},
               {false, Step::Verdict},
               {true, Step::Copy},
               {true, Step::Interpolate}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pathLoss ? "path loss" : "limit lines") + ", step " +
                 std::to_string(static_cast<int>(c.step)));
    ShowHaltedSweep();  // -50 dBm: the old upper line at -60 fails it, the new one at -20 passes it
    LimitTable& table = c.pathLoss ? doc->traces->pathLossTable : doc->traces->limitTable;
    std::atomic<bool>& on = c.pathLoss ? doc->traces->pathLossOn : doc->traces->limitOn;
    doc->traces->Edit([&](TraceSet& set) {
      ASSERT_TRUE(table.Assign({150e6}, {-90}, {-60}));
      Trace& lines = c.pathLoss ? *set.pathLoss : *set.limit;
      lines.CopyFrom(*set.display);
      ASSERT_TRUE(InterpolateLimitTable(table, lines, !c.pathLoss));
      set.limitPassed = false;
    });
    on = true;
    const auto lines = [&] {
      return doc->traces->Read([&](const TraceSet& set) {
        const Trace& trace = c.pathLoss ? *set.pathLoss : *set.limit;
        return std::make_pair(trace.min, trace.max);
      });
    };
    const auto before = lines();
    messages.Clear();

    doc->traces->SetHandOverHook([&](Step at) {
      if (at == c.step) throw std::bad_alloc();
    });
    ui.files.Answer(PathOf("limits.csv"));
    ASSERT_TRUE(c.pathLoss ? doc->OnImportPathLoss() : doc->OnImportLimitLine());
    doc->WaitForTableImport();
    doc->traces->SetHandOverHook(nullptr);

    EXPECT_EQ(messages.Texts(),
              std::vector<std::string>{"Warning: Issues opening file for importing limit lines"});
    EXPECT_TRUE(on);
    EXPECT_FALSE(doc->traces->limitPassed);
    ASSERT_EQ(table.Size(), 1u) << "the new table came in without its lines";
    EXPECT_EQ(table.Upper()[0], -60);
    EXPECT_TRUE(lines() == before) << "the lines changed";

    messages.Clear();
    ui.files.Answer(PathOf("limits.csv"));
    ASSERT_TRUE(c.pathLoss ? doc->OnImportPathLoss() : doc->OnImportLimitLine());
    doc->WaitForTableImport();
    EXPECT_TRUE(messages.Texts().empty());
    EXPECT_TRUE(on);
    EXPECT_EQ(table.Size(), 2u);
    EXPECT_EQ(doc->traces->limitPassed, !c.pathLoss);
    EXPECT_EQ(lines().second.front(), -20);
  }
}

// With a halted sweep or a paused playback nothing else asks for a frame or tests the limits: a finished
// import asks for the frame itself, and new lines come with their verdict on the sweep shown, not with
// the verdict of the lines before. An import that fails asks for one too: its lines go.
TEST_F(CsvCommandTest, AFinishedImportAsksForAFrameWithTheVerdictOnTheShownSweep) {
  ShowHaltedSweep();  // -50 dBm
  struct Case {
    const char* name;
    const char* table;
    bool on;
    bool passed;
    std::vector<std::string> messages;
  } cases[] = {
      {"lines around the sweep", "0, -100, -20\n1000, -100, -20\n", true, true, {}},
      {"an upper line below the sweep", "0, -100, -60\n1000, -100, -60\n", true, false, {}},
      {"a line of no known format",
       "0, -100, -20\nlimits\n",
       false,
       false,
       {"Warning: Encountered unknown limit line format"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(PathOf("limits.csv"), c.table);
    messages.Clear();
    doc->traces->limitOn = true;
    doc->traces->limitPassed = !c.passed;  // the verdict of the lines before
    const int redraws = ui.redraws;
    ui.files.Answer(PathOf("limits.csv"));
    ASSERT_TRUE(doc->OnImportLimitLine());
    doc->WaitForTableImport();
    EXPECT_GT(ui.redraws, redraws) << "no frame was asked for";
    const TraceSwitches shown = doc->traces->Switches();
    EXPECT_EQ(shown.limitOn, c.on);
    if (c.on) {
      EXPECT_EQ(shown.limitPassed, c.passed);
    }
    EXPECT_EQ(messages.Texts(), c.messages);
  }
}

size_t OpenFileCount() {
  const std::filesystem::directory_iterator fds("/proc/self/fd");
  return static_cast<size_t>(std::distance(begin(fds), end(fds)));
}

// The import's thread runs out of memory where the room for the rows is made (384 MiB for a table file
// at the size limit, before its first line is read): the import ends as one of a file that cannot be
// read does, with its message, the feature off and the table that was in kept; the file is closed, and
// the program lives on to import again.
TEST_F(CsvCommandTest, AnImportThatRunsOutOfMemoryEndsWithItsMessage) {
  ShowHaltedSweep();
  WriteFile(PathOf("limits.csv"), "0, -100, -20\n1000, -100, -20\n");
  ASSERT_TRUE(doc->traces->limitTable.Append(150e6, -90, -10));
  doc->traces->limitOn = true;
  // Its first pass comes just before the room is made.
  doc->SetTableImportHook([](ImportPoint point) {
    if (point == ImportPoint::Reading) throw std::bad_alloc();
  });
  const size_t files = OpenFileCount();
  const int redraws = ui.redraws;
  ui.files.Answer(PathOf("limits.csv"));
  EXPECT_TRUE(doc->OnImportLimitLine());
  doc->WaitForTableImport();
  doc->SetTableImportHook(nullptr);
  EXPECT_FALSE(doc->traces->limitOn);
  EXPECT_EQ(doc->traces->limitTable.Size(), 1u);
  EXPECT_EQ(messages.Texts(),
            std::vector<std::string>{"Warning: Issues opening file for importing limit lines"});
  EXPECT_GT(ui.redraws, redraws);
  EXPECT_EQ(OpenFileCount(), files) << "the table file stayed open";

  messages.Clear();
  ui.files.Answer(PathOf("limits.csv"));
  ASSERT_TRUE(doc->OnImportLimitLine());
  doc->WaitForTableImport();
  EXPECT_TRUE(doc->traces->limitOn);
  EXPECT_EQ(doc->traces->limitTable.Size(), 2u);
  EXPECT_TRUE(messages.Texts().empty());
}

TEST_F(CsvCommandTest, SpecialAndOversizedFilesAreRefusedWithTheirMessage) {
  ASSERT_TRUE(doc->traces->limitTable.Append(1e6, 0, 3));
  std::vector<std::string> paths = MakeSpecialFiles("table");
  // A table longer than any table of the trace's bins.
  MakeSparseFile(PathOf("huge.csv"), kMaxLimitTableFileSize + 1);
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    messages.Clear();
    // The export says nothing, as for a file it cannot create, and writes nothing.
    ui.files.Answer(path);
    bool exported = true;
    ASSERT_TRUE(ReturnsInTime([&] { exported = doc->OnExportTraceCSV(); }, path));
    EXPECT_FALSE(exported);
    EXPECT_TRUE(messages.Texts().empty());
    EXPECT_TRUE(Unchanged(path));
  }
  paths.push_back(PathOf("huge.csv"));
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    messages.Clear();
    doc->traces->limitOn = true;
    ui.files.Answer(path);
    bool imported = true;
    ASSERT_TRUE(ReturnsInTime([&] { imported = doc->OnImportLimitLine(); }, path));
    EXPECT_FALSE(imported);
    EXPECT_FALSE(doc->traces->limitOn);
    EXPECT_EQ(doc->traces->limitTable.Size(), 1u);
    EXPECT_EQ(messages.Texts(),
              std::vector<std::string>{"Warning: Issues opening file for importing limit lines"});
  }
}

TEST_F(CsvCommandTest, ExportIsRefusedInRealTime) {
  doc->analysisMode = AnalysisMode::RealTime;
  EXPECT_FALSE(doc->OnExportTraceCSV());
  EXPECT_TRUE(ui.files.asked.empty());
  EXPECT_EQ(messages.Texts(), std::vector<std::string>{"Warning: Cannot export trace in Real-Time Mode"});
}

// A full disk, met by a write during the export or only by what the close still had to write: no file
// that would pass for the trace stays, and the user is told. With room again the same name takes it all.
TEST_F(CsvCommandTest, AnExportCutShortSaysSoAndLeavesNoFile) {
  struct Case {
    const char* name;
    size_t bins;
    rlim_t room;
  } cases[] = {
      {"a write fails part-way", 20000, 8192},
      {"the close fails", 10, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    doc->traces->Edit([&](TraceSet&) {
      test::Fill(*doc->traces->display, std::vector<double>(c.bins, -42.5), 100e6, 1e3, AmplitudeUnit::dBm);
    });
    const std::string path = PathOf("trace.csv");
    messages.Clear();
    bool exported = true;
    {
      FileSizeLimit disk(c.room);
      ASSERT_TRUE(disk.ok());
      ui.files.Answer(path);
      exported = doc->OnExportTraceCSV();
    }
    EXPECT_FALSE(exported);
    EXPECT_EQ(messages.Texts(),
              std::vector<std::string>{"Warning: The trace could not be written to the file"});
    EXPECT_FALSE(std::filesystem::exists(path)) << "a partial export stayed";

    messages.Clear();
    ui.files.Answer(path);
    ASSERT_TRUE(doc->OnExportTraceCSV());
    EXPECT_TRUE(messages.Texts().empty());
    const std::string text = ReadFile(path);
    EXPECT_GT(text.size(), c.room);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), static_cast<long>(c.bins) + 1);
    std::filesystem::remove(path);
  }
}

// Imports and exports from this thread while the loop sweeps and tests the limits at full pace.
TEST_F(CsvCommandTest, ImportAndExportWhileSweeping) {
  device.traceLength = 401;
  device.binSize = 1e4;
  device.traceStart = 100e6;
  WriteFile(PathOf("limits.csv"), "0,-100,-10\n200000,-100,-10\n");
  doc->StartAcquisition();
  ASSERT_TRUE(WaitUntil([&] { return device.fetches >= 1; }));
  for (int i = 0; i < 20; ++i) {
    ui.files.Answer(PathOf("limits.csv"));
    EXPECT_TRUE(doc->OnImportLimitLine());
    ui.files.Answer(PathOf("out.csv"));
    EXPECT_TRUE(doc->OnExportTraceCSV());
    const int from = device.fetches;
    WaitUntil([&] { return device.fetches >= from + 1; });
  }
  doc->WaitForTableImport();
  doc->StopAcquisition();
  EXPECT_TRUE(doc->traces->limitOn);
  EXPECT_EQ(doc->traces->limitTable.Size(), 2u);
}

}  // namespace
