// The document's CSV commands: export of the display trace, import of limit-line and path-loss tables.

#include <cstdint>
#include <cstdio>
#include <string>
#include <system_error>
#include <thread>

#include "model/base/DocumentUi.h"
#include "model/base/UserMessage.h"
#include "model/document/CQM40AppDoc.h"
#include "model/files/TraceCsv.h"
#include "model/files/UserFile.h"

namespace {
constexpr const char* kRealTimeExport = "Cannot export trace in Real-Time Mode";
constexpr const char* kImportUnreadable = "Issues opening file for importing limit lines";
constexpr const char* kImportFormat = "Encountered unknown limit line format";
constexpr const char* kExportNotWritten = "The trace could not be written to the file";
}  // namespace

bool CQM40AppDoc::OnExportTraceCSV() {
  const int mode = analysisMode.load();
  if (mode == AnalysisMode::RealTime) {
    ShowWarning(kRealTimeExport);
    return false;
  }
  FileRequest request;
  request.save = true;
  request.filter = "CSV Files (*.csv)|*.csv||";
  request.defaultExtension = "csv";
  const std::optional<std::string> path = ui_.AskFile(request);
  if (!path) return false;
  // A name that is no regular file is refused like one that cannot be created: without a word.
  std::FILE* file = OpenUserFileForWriting(*path);
  if (!file) return false;
  // A copy taken under the trace-set lock: the file is written without holding up the acquisition and
  // render threads for the length of a large export.
  Trace shown;
  traces->CopyDisplay(shown);
  // A file cut short (a full disk) would pass for the whole trace: it goes, and the user hears of it.
  if (!FinishUserFile(file, *path, ExportTraceCSV(shown, mode, file))) {
    ShowWarning(kExportNotWritten);
    return false;
  }
  return true;
}

bool CQM40AppDoc::ImportTable(bool pathLoss) {
  // One import at a time, in the order they were asked for: a table still being read is in before the
  // next one is asked for, and before a cancel switches the feature off.
  WaitForTableImport();
  if (closed_) return false;
  FileRequest request;
  request.filter = "Comma Separated Value Files (*.csv)|*.csv||";
  request.defaultExtension = "csv";
  const std::optional<std::string> path = ui_.AskFile(request);
  // The dialog runs an event loop of its own, and a close (SIGTERM, the window's) may have been handled
  // in it: the closed document neither reads the file nor switches the feature.
  if (closed_) return false;
  if (!path) {
    traces->SwitchOff(pathLoss);
    return false;
  }
  // A name that is no regular file, or a table far larger than any table of the sweep's bins (a link to
  // an endless device would not even end), is refused at once.
  std::FILE* file = OpenLimitTableFile(*path);
  if (!file) {
    traces->SwitchOff(pathLoss);
    ShowWarning(kImportUnreadable);
    return false;
  }
  // A Disable given from now on outranks this import, however far it got.
  const uint64_t ticket = traces->ImportTicket(pathLoss);
  auto import = [this, pathLoss, file, ticket] {
    try {
      ImportTableFile(pathLoss, file, ticket);
    } catch (...) {
      // Only the posting of the frame and the message can still throw here (no memory to post them):
      // the program goes on without them rather than ending.
    }
  };
  try {
    if (tableImportStartHook_) tableImportStartHook_();
    tableImport_ = std::thread(import);
  } catch (const std::system_error&) {
    import();  // no thread to be had: read here, as slow as that is
  }
  return true;
}

void CQM40AppDoc::ImportTableFile(bool pathLoss, std::FILE* file, uint64_t ticket) {
  const auto pass = [this](TableImportPoint point) {
    if (tableImportHook_) tableImportHook_(point);
  };
  // Parsed aside, then swapped in under the trace-set lock: the acquisition thread reads the tables
  // while it rebuilds the limit and path-loss traces.
  LimitTable parsed;
  TableRead read = TableRead::Unreadable;
  try {
    read = ReadLimitTableFile(file, parsed, [&] {
      pass(TableImportPoint::Reading);
      return closed_ || traces->ImportOvertaken(pathLoss, ticket);
    });
  } catch (...) {
    // No memory for the rows of a large table, say (their room is made before the first line is
    // read): the import fails as a file that cannot be read does, rather than ending the program.
    LimitTable().Swap(parsed);
    read = TableRead::Unreadable;
  }
  pass(TableImportPoint::HandOver);
  if (read == TableRead::Abandoned) return;
  // The close waits for a hand-over under way, and none begins once the close has. What the windows
  // are told is settled here and told once the gate is open again.
  bool redraw = false;
  const char* warning = nullptr;
  {
    std::lock_guard gate(closeGate_);
    if (closed_) return;
    try {
      // A cut-short read (an error, or no memory) leaves the table as it was and the feature off. Not
      // ended (cancelled meanwhile): the Disable stands, and a table the user gave up on has nothing to
      // report.
      redraw = read == TableRead::Unreadable
                   ? traces->EndImport(pathLoss, ticket, nullptr, false)
                   : traces->EndImport(pathLoss, ticket, &parsed, read == TableRead::Ok);
      if (redraw && read == TableRead::Unreadable) warning = kImportUnreadable;
      if (redraw && read == TableRead::UnknownFormat) warning = kImportFormat;
    } catch (...) {
      // The hand-over failed part-way (no memory for the new lines): it took nothing, so the lines,
      // their table and the switch are the ones from before, and the user learns that the file did not
      // come in.
      warning = kImportUnreadable;
    }
  }
  // Read on the GUI thread, the import's message box runs an event loop of its own, and a close handled
  // there takes the gate on this very thread. A close that comes from now on still finds the windows
  // whole: it waits for the import's thread before it returns, and on the GUI thread the windows go only
  // once the program's own loop has ended. The new lines, their verdict or their going are drawn now,
  // not only once a sweep comes.
  if (redraw) ui_.InvalidateView();
  if (warning) ShowWarning(warning);
}

void CQM40AppDoc::WaitForTableImport() {
  if (tableImport_.joinable()) tableImport_.join();
}

bool CQM40AppDoc::OnImportLimitLine() {
  return ImportTable(false);
}

bool CQM40AppDoc::OnImportPathLoss() {
  return ImportTable(true);
}
