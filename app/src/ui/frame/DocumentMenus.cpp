// The document's menu entries and the session toolbar's handlers: the entries are placed here, the
// commands themselves are DocumentCommands of the model.

#include <QAction>
#include <QMenu>
#include <QTimer>
#include <initializer_list>

#include "model/document/CQM40AppDoc.h"
#include "model/document/DocumentCommands.h"
#include "ui/frame/CMainFrame.h"

namespace {

using C = CommandId;

// How often the toolbar and the keys follow the acquisition thread's changes of mode and recording.
constexpr int kCommandUpdateMs = 200;

}  // namespace

// Looks up the eight top-level menus by exact title; if any one is missing, it returns before
// placing entries, making the document commands or starting the timer.
void CMainFrame::CreateDocumentMenus() {
  QMenu* file = MenuNamed("&File");
  QMenu* view = MenuNamed("&View");
  QMenu* preferences = MenuNamed("Preferences");
  QMenu* presets = MenuNamed("Presets");
  QMenu* settings = MenuNamed("Settings");
  QMenu* analysis = MenuNamed("Spectrum Analysis");
  QMenu* trace = MenuNamed("Trace");
  QMenu* utilities = MenuNamed("Utilities");
  if (!file || !view || !preferences || !presets || !settings || !analysis || !trace || !utilities) return;

  // Every menu and submenu brings its entries up to date as it opens.
  auto follow = [this](QMenu* menu) {
    // UniqueConnection, so a menu passed in twice still refreshes only once per opening.
    connect(menu, &QMenu::aboutToShow, this, &CMainFrame::UpdateDocumentCommands, Qt::UniqueConnection);
    return menu;
  };
  // The submenu goes before the given action, or at the end when there is none; its object name is
  // its title.
  auto submenu = [&](QMenu* menu, const char* title, QAction* before = nullptr) {
    auto* sub = new QMenu(title, menu);
    sub->setObjectName(title);
    if (before) {
      menu->insertMenu(before, sub);
    } else {
      menu->addMenu(sub);
    }
    return follow(sub);
  };
  auto add = [this](QMenu* menu, std::initializer_list<int> ids, QAction* before = nullptr) {
    for (int id : ids) {
      // Id 0 means a separator.
      if (id == 0) {
        if (before) {
          menu->insertSeparator(before);
        } else {
          menu->addSeparator();
        }
      } else {
        // insertAction with a null before appends, so both forms place entries in call order.
        menu->insertAction(before, CommandAction(id));
      }
    }
  };
  for (QMenu* menu : {file, view, preferences, presets, settings, analysis, trace, utilities}) follow(menu);

  // File: the session and device entries, the CSV commands, and the framework's recent-file entry.
  QAction* printSetup = CommandAction(C::FilePrintSetup);
  // Everything is inserted ahead of Print Setup, so the new entries appear in call order above it.
  add(file, {C::FileRecall, C::FileRecord, 0, C::ConnectDevice, C::DisconnectDevice, 0}, printSetup);
  add(submenu(file, "Export", printSetup), {C::ExportTraceCSV});
  add(submenu(file, "Import", printSetup), {C::ImportLimitLine, C::ImportPathLoss});
  file->insertSeparator(printSetup);
  QAction* exit = CommandAction(C::AppExit);
  // The recent-file entry and a separator go just above Exit.
  add(file, {C::RecentFile, 0}, exit);
  // Open and Save exist only as keys (Ctrl+O, Ctrl+S); they are greyed like New.
  CommandAction(C::FileOpen);
  CommandAction(C::FileSave);
  CommandAction(C::FileSaveAs);

  add(submenu(view, "Colors"),
      {C::ColorsDefault, C::ColorsPrinterFriendly, C::ColorsCustom, C::ColorsSaveDefault});

  add(submenu(preferences, "Window Type"), {C::WindowNuttall, C::WindowFlatTop});
  add(submenu(preferences, "Calibration"), {C::AutoCal});

  QMenu* saveAs = submenu(presets, "Save As");
  // One entry per preset, in the order of kPresetSaveCommands.
  for (int id : kPresetSaveCommands) add(saveAs, {id});
  QMenu* load = submenu(presets, "Load");
  add(load, {C::PresetFactoryDefault, 0});
  for (int id : kPresetLoadCommands) add(load, {id});

  add(settings, {C::RefLevelOffset, C::SweepDelay, C::RealTimeInterval, C::ZeroSpanSettings,
                 C::TimeGateSettings, C::RFBypass});
  add(submenu(settings, "Time-Base Reference"),
      {C::TimeBaseInternal, C::TimeBaseExtSinWave, C::TimeBaseExtCmosTtl});

  add(analysis, {C::ModeIdle, C::ModeSwept, C::ModeRealTime, C::ModeZeroSpan, C::ModeTimeGate});

  add(submenu(trace, "Copy Main Trace To"), {C::CopyTraceB, C::CopyTraceC});
  add(submenu(trace, "Show"), {C::ShowTraceB, C::ShowTraceC});
  add(submenu(trace, "Disable"), {C::DisableLimitLines, C::DisablePathLoss});
  add(trace, {C::SignalTracking});

  add(utilities, {C::ChannelPower, C::AudioPlayer});

  // Without a document the actions still exist and are checkable, but no handler is connected and
  // UpdateDocumentCommands greys them.
  if (document_) documentCommands_ = std::make_unique<DocumentCommands>(*document_);
  for (int id : DocumentCommands::Ids()) {
    QAction* action = CommandAction(id);
    action->setCheckable(DocumentCommands::Checkable(id));
    if (!documentCommands_) continue;
    if (id == C::AudioPlayer) {
      // The document's own operation: it runs the player's modal dialog.
      connect(action, &QAction::triggered, this, [this] { document_->OnAudioPlayer(); });
      continue;
    }
    // The id is captured by value, so each action runs its own command, then refreshes every
    // document command.
    connect(action, &QAction::triggered, this, [this, id] {
      documentCommands_->Run(id);
      UpdateDocumentCommands();
    });
  }

  // The same 200 ms cadence as the frame's own table commands.
  commandUpdateTimer_ = new QTimer(this);
  connect(commandUpdateTimer_, &QTimer::timeout, this, &CMainFrame::UpdateDocumentCommands);
  commandUpdateTimer_->start(kCommandUpdateMs);
  UpdateDocumentCommands();
}

void CMainFrame::UpdateDocumentCommands() {
  for (int id : DocumentCommands::Ids()) {
    // {false, false} when there are no document commands: greyed and unchecked.
    const CommandState state = documentCommands_ ? documentCommands_->State(id) : CommandState{false, false};
    QAction* action = CommandAction(id);
    if (action->isEnabled() != state.enabled) action->setEnabled(state.enabled);
    if (action->isCheckable() && action->isChecked() != state.checked) action->setChecked(state.checked);
  }
}
