#pragma once
// Trace export to CSV and the limit-line / path-loss table files. Both give the frequency in MHz, then
// the lower (minimum) and the upper (maximum) value, so an export in dBm without its header line reads
// back as a table. Numbers are written and read in the C locale, whatever the program's locale.

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

#include "model/traces/LimitTable.h"
#include "model/traces/Trace.h"

// Writes the header and one "x, min, max" row per bin, each line ended by a line feed: x in MHz (ms in
// zero span, `analysisMode` ZeroSpan), the values converted from dBm or mV into the trace's unit (left
// as they are on the zero-span frequency axis, and for a unit that is not an amplitude unit). False
// when a write fails.
bool ExportTraceCSV(const Trace& trace, int analysisMode, std::FILE* file);

// The largest table file read at all: a row for each of the 1,228,800 bins a trace can hold, as the
// export writes them, fits well under it.
inline constexpr std::size_t kMaxLimitTableFileSize = 64u << 20;

enum class TableParse {
  Ok,
  UnknownFormat,  // a line that is not two or three numbers, or a row the table refuses
};

// Parses a table file's text into `table` (cleared first): each line (pieces of at most 255
// characters) scanned as "%lf, %lf, %lf"; two numbers are MHz and the upper value (lower -250), three
// are MHz, lower and upper. Rows must rise in frequency and be finite. On UnknownFormat the table is
// left empty.
TableParse ParseLimitTable(std::string_view text, LimitTable& table);

enum class TableRead {
  Ok,
  Unreadable,     // a read failed, or the file grew past kMaxLimitTableFileSize
  UnknownFormat,  // as for ParseLimitTable
  Abandoned,      // the reader no longer wanted the table
};

// Opens a table file for ReadLimitTableFile through the rule for files a user picks: a regular file of
// at most kMaxLimitTableFileSize bytes; nothing (nullptr) for anything else, a missing file included.
std::FILE* OpenLimitTableFile(const std::string& path);

// Reads and parses an open table file as ParseLimitTable parses its text, without ever holding the
// whole text: the file is read in slices. Closes the file, also when an exception leaves (no memory for
// the rows of a large table). On anything but Ok the table is left empty. `abandoned`, when given, is
// asked after each whole slice counted, once the rows are counted, before the room for them is made,
// and after each slice parsed; when it answers true the read stops there (Abandoned).
TableRead ReadLimitTableFile(std::FILE* file, LimitTable& table, const std::function<bool()>& abandoned = {});
