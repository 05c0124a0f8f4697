// The document's CSV commands: export of the display trace, import of limit-line and path-loss tables.

#include <cstdio>
#include <string>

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
  std::atomic<bool>& on = pathLoss ? traces->pathLossOn : traces->limitOn;
  FileRequest request;
  request.filter = "Comma Separated Value Files (*.csv)|*.csv||";
  request.defaultExtension = "csv";
  const std::optional<std::string> path = ui_.AskFile(request);
  if (!path) {
    on = false;
    return false;
  }
  // A table far larger than any table of the sweep's bins is no table to read (a link to an endless
  // device would not even end).
  std::string text;
  if (ReadUserFile(*path, kMaxLimitTableFileSize, text) != UserFileRead::Ok) {
    on = false;
    ShowWarning(kImportUnreadable);
    return false;
  }

  // Parsed aside, then swapped in under the lock: the acquisition thread reads the tables while it
  // rebuilds the limit and path-loss traces.
  LimitTable parsed;
  const bool ok = ParseLimitTable(text, parsed) == TableParse::Ok;
  traces->TakeTable(pathLoss, parsed, ok);
  if (!ok) ShowWarning(kImportFormat);
  return ok;
}

bool CQM40AppDoc::OnImportLimitLine() {
  return ImportTable(false);
}

bool CQM40AppDoc::OnImportPathLoss() {
  return ImportTable(true);
}
