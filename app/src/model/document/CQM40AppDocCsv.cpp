// The document's CSV commands: export of the display trace, import of limit-line and path-loss tables.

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
  std::atomic<bool>& on = pathLoss ? traces->pathLossOn : traces->limitOn;
  FileRequest request;
  request.filter = "Comma Separated Value Files (*.csv)|*.csv||";
  request.defaultExtension = "csv";
  const std::optional<std::string> path = ui_.AskFile(request);
  if (!path) {
    on = false;
    return false;
  }
  // A name that is no regular file, or a table far larger than any table of the sweep's bins (a link to
  // an endless device would not even end), is refused at once.
  std::FILE* file = OpenLimitTableFile(*path);
  if (!file) {
    on = false;
    ShowWarning(kImportUnreadable);
    return false;
  }
  auto import = [this, pathLoss, file, &on] {
    // Parsed aside, then swapped in under the trace-set lock: the acquisition thread reads the tables
    // while it rebuilds the limit and path-loss traces.
    LimitTable parsed;
    const TableRead read = ReadLimitTableFile(file, parsed);
    if (read == TableRead::Unreadable) {
      // Cut short by a read error: the table stays as it was.
      on = false;
      ShowWarning(kImportUnreadable);
      return;
    }
    traces->TakeTable(pathLoss, parsed, read == TableRead::Ok);
    if (read == TableRead::UnknownFormat) ShowWarning(kImportFormat);
  };
  try {
    tableImport_ = std::thread(import);
  } catch (const std::system_error&) {
    import();  // no thread to be had: read here, as slow as that is
  }
  return true;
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
