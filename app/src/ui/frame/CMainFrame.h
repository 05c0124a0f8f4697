#pragma once
// The program's one window: menu bar, session toolbar, status bar and the splitter with the view and
// the control panel. Every command of the command table is a QAction kept by its id (its objectName is
// the id, its caption and keys come from the table) and placed where the menu layout puts it; each
// owner (the frame itself, the document's commands, the view) hands in its table of handlers bound to
// it, and the frame runs, greys and checks the actions from those.

#include <QMainWindow>
#include <QMap>
#include <QSet>
#include <QStringList>
#include <memory>
#include <span>
#include <vector>

#include "model/document/CommandIds.h"
#include "model/document/CommandRow.h"

class QAction;
class QActionGroup;
class QLabel;
class QMenu;
class QPrinter;
class QToolBar;
class CViewExSplitWnd;

class CQM40AppDoc;
class DocumentHandlers;
class QTimer;

class CMainFrame : public QMainWindow {
  Q_OBJECT

 public:
  static constexpr const char* kTitle = "Kelvory Real-Time Spectrum Analyzer";
  static constexpr int kDefaultLook = CommandId::LookVS2005;

  explicit CMainFrame(CQM40AppDoc* document, QWidget* parent = nullptr);
  ~CMainFrame() override;

  // The command's action, made with the caption, keys and tooltip of its table entry and added to the
  // frame, so its keys work anywhere in the window.
  QAction* CommandAction(int id);
  // An owner's commands: each action runs its row's handler and then shows every command's state
  // again; a row's state greys and checks its action. The owners must outlive the frame's actions.
  void AddCommands(std::vector<BoundCommand> commands);
  // Whether some owner's row runs the command; a row that only greys or checks it does not count.
  bool RunsCommand(int id) const { return run_.contains(id); }
  // The top-level menu with that title ("&File", "Presets", ...), or nullptr.
  QMenu* MenuNamed(const QString& title) const;
  QToolBar* SessionToolBar() const { return toolBar_; }

  CViewExSplitWnd* Splitter() const { return splitter_; }
  QWidget* View() const;
  QWidget* Panel() const;
  bool SplitterReady() const { return splitterReady_; }

  int ApplicationLook() const { return look_; }
  void OnApplicationLook(int id);

  // The page set-up that Print Setup edits and printing uses.
  QPrinter* Printer();

  // The status bar's message pane ("Ready" when idle).
  void SetMessageText(const QString& text);
  QString MessageText() const;

  // F6 and Shift+F6: the keyboard focus moves between the view and the panel.
  void OnNextPane();
  // The frame becomes the active window and the view takes the keyboard.
  void ActivateView();

  // Greys and checks the commands as their owners stand now. Runs as a menu opens, after each command,
  // and on a short timer for the toolbar and the keys, since the acquisition thread changes the mode and
  // ends recordings on its own.
  void UpdateCommands();

 signals:
  // The user closed the window: the document stops the acquisition and closes the device.
  void FrameClosing();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  bool OnCreate();
  bool OnCreateClient();
  // The menu bar as the menu layout has it.
  void CreateMenus();
  void CreateToolBar();
  void CreateStatusBar();
  // The frame's own commands and the document's.
  void AddOwnCommands();
  static std::span<const CommandRow<CMainFrame>> CommandRows();
  void OnSize();
  void OnAppAbout();
  void OnAudioPlayer();
  void OnFilePrintSetup();
  // After a modal window closed: the window under it takes the keyboard again.
  void GiveKeysBack();
  void LoadRecentFiles();

  CQM40AppDoc* document_;
  CViewExSplitWnd* splitter_ = nullptr;
  QToolBar* toolBar_ = nullptr;
  QLabel* messagePane_ = nullptr;
  QMenu* editPopup_ = nullptr;
  bool splitterReady_ = false;
  int look_ = kDefaultLook;
  QActionGroup* lookGroup_ = nullptr;
  QMap<int, QAction*> commands_;
  // The commands some owner runs.
  QSet<int> run_;
  // The commands whose actions follow a state.
  std::vector<BoundCommand> stated_;
  QStringList recentFiles_;
  std::unique_ptr<QPrinter> printer_;
  std::unique_ptr<DocumentHandlers> documentHandlers_;
  QTimer* commandUpdateTimer_ = nullptr;
};
