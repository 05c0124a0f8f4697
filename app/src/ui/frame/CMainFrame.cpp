/*
 * Builds the main window and runs every command through one QAction per id, made on first request
 * by CommandAction and kept in commands_. The constructor reads the saved look and recent files,
 * makes an action for every table command, then builds menus, toolbar and status bar and registers
 * the frame's and the document's handler rows. It then builds the splitter and restores the saved
 * bar layout last, after the toolbar exists. AddCommands connects each running row and keeps each
 * stating row in stated_. UpdateCommands walks stated_ when a menu opens, after each command and
 * every 200 ms. An application-wide event filter notices modal windows hiding and hands the
 * keyboard back afterwards.
 */
#include "ui/frame/CMainFrame.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QMenuBar>
#include <QPageSetupDialog>
#include <QPainter>
#include <QPainterPath>
#include <QPrinter>
#include <QScreen>
#include <QSettings>
#include <QStatusBar>
#include <QStyle>
#include <QStyleFactory>
#include <QTimer>
#include <QToolBar>
#include <algorithm>
#include <string_view>

#include "model/document/CQM40AppDoc.h"
#include "model/document/CommandTable.h"
#include "model/document/DocumentHandlers.h"
#include "model/document/MenuLayout.h"
#include "ui/dialogs/CAboutDlg.h"
#include "ui/frame/CViewExSplitWnd.h"
#include "ui/frame/Panes.h"

namespace {

using C = CommandId;

// The application looks: one of them is checked.
constexpr int kLooks[] = {C::LookWindows2000,     C::LookOfficeXP,         C::LookWindowsXP,
                          C::LookOffice2003,      C::LookVS2005,           C::LookOffice2007Blue,
                          C::LookOffice2007Black, C::LookOffice2007Silver, C::LookOffice2007Aqua};

// How often the toolbar and the keys follow the acquisition thread's changes of mode and recording.
constexpr int kCommandUpdateMs = 200;

enum class Glyph { Record, Stop, Play, Pause, Rewind, Prev, Next, Delay };

// One session toolbar entry; separatorBefore puts a separator ahead of the button.
struct ToolButton {
  int id;
  Glyph glyph;
  bool separatorBefore;
};

// Toolbar order: the two recording buttons, then the playback group after a separator, then the
// delay button after another.
constexpr ToolButton kSessionButtons[] = {
    {CommandId::Record, Glyph::Record, false},       {CommandId::StopRecording, Glyph::Stop, false},
    {CommandId::PlaybackPlay, Glyph::Play, true},    {CommandId::StopPlayback, Glyph::Stop, false},
    {CommandId::PlaybackPause, Glyph::Pause, false}, {CommandId::PlaybackRewind, Glyph::Rewind, false},
    {CommandId::PlaybackPrev, Glyph::Prev, false},   {CommandId::PlaybackNext, Glyph::Next, false},
    {CommandId::PlaybackDelay, Glyph::Delay, true},
};

// The length is passed explicitly, so the view does not need a terminating null.
QString ToQString(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Draws a 16x15 icon to match the toolbar's icon size.
QIcon DrawGlyph(Glyph glyph) {
  QPixmap pixmap(16, 15);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  // Triangle spanning y 2 to 13 with its tip at mid-height 7.5. Pointing right it runs from x0 to
  // the tip at x1; pointing left the tip is at x0. For example, Play's triangle(4, 13, true) goes
  // (4, 2) → (13, 7.5) → (4, 13).
  auto triangle = [&](qreal x0, qreal x1, bool right) {
    QPainterPath path;
    if (right) {
      path.moveTo(x0, 2);
      path.lineTo(x1, 7.5);
      path.lineTo(x0, 13);
    } else {
      path.moveTo(x1, 2);
      path.lineTo(x0, 7.5);
      path.lineTo(x1, 13);
    }
    path.closeSubpath();
    p.drawPath(path);
  };
  switch (glyph) {
    case Glyph::Record:
      p.setBrush(QColor(220, 0, 0));
      p.drawEllipse(QRectF(2.5, 2, 11, 11));
      break;
    case Glyph::Stop:
      p.setBrush(QColor(40, 40, 40));
      p.drawRect(QRectF(3, 2.5, 10, 10));
      break;
    case Glyph::Play:
      p.setBrush(QColor(0, 140, 0));
      triangle(4, 13, true);
      break;
    case Glyph::Pause:
      p.setBrush(QColor(40, 40, 40));
      p.drawRect(QRectF(3.5, 2.5, 3, 10));
      p.drawRect(QRectF(9.5, 2.5, 3, 10));
      break;
    case Glyph::Rewind:
      p.setBrush(QColor(40, 40, 40));
      p.drawRect(QRectF(2, 2.5, 2, 10));
      triangle(4, 9.5, false);
      triangle(9, 14.5, false);
      break;
    case Glyph::Prev:
      p.setBrush(QColor(40, 40, 40));
      p.drawRect(QRectF(3, 2.5, 2, 10));
      triangle(5, 13, false);
      break;
    case Glyph::Next:
      p.setBrush(QColor(40, 40, 40));
      triangle(3, 11, true);
      p.drawRect(QRectF(11, 2.5, 2, 10));
      break;
    // Delay is the only glyph drawn with a pen: an outlined white clock face with two hands from
    // the centre (8, 7.5).
    case Glyph::Delay:
      p.setPen(QPen(QColor(40, 40, 40), 1.3));
      p.setBrush(Qt::white);
      p.drawEllipse(QRectF(2, 1.5, 12, 12));
      p.drawLine(QPointF(8, 7.5), QPointF(8, 3.5));
      p.drawLine(QPointF(8, 7.5), QPointF(11, 7.5));
      break;
  }
  return QIcon(pixmap);
}

// The looks of the original visual managers, reproduced as Qt styles and palettes.
void ApplyLookStyle(int id) {
  const bool classic = id == CommandId::LookWindows2000;
  // Only the Windows2000 look uses the "Windows" style and every other look uses "Fusion". If the
  // factory returns null, the current style stays and its palette is used.
  if (auto* style = QStyleFactory::create(classic ? "Windows" : "Fusion")) QApplication::setStyle(style);
  // Each look starts again from the style's standard palette, so switching looks drops the
  // previous tint. Ids with no case below keep that standard palette unchanged.
  QPalette palette = QApplication::style()->standardPalette();
  auto tint = [&](QColor window, QColor button, QColor highlight) {
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::Button, button);
    palette.setColor(QPalette::Highlight, highlight);
  };
  switch (id) {
    case CommandId::LookOfficeXP:
      tint(QColor(246, 245, 244), QColor(240, 239, 238), QColor(182, 189, 210));
      break;
    case CommandId::LookOffice2003:
    case CommandId::LookOffice2007Blue:
      tint(QColor(215, 228, 242), QColor(196, 218, 250), QColor(255, 212, 110));
      break;
    case CommandId::LookOffice2007Black:
      tint(QColor(83, 83, 83), QColor(96, 96, 96), QColor(255, 200, 90));
      // Text on the dark grey look is set to white so it stays readable.
      palette.setColor(QPalette::WindowText, Qt::white);
      palette.setColor(QPalette::ButtonText, Qt::white);
      break;
    case CommandId::LookOffice2007Silver:
      tint(QColor(221, 224, 229), QColor(208, 212, 221), QColor(255, 212, 110));
      break;
    case CommandId::LookOffice2007Aqua:
      tint(QColor(200, 216, 230), QColor(184, 204, 222), QColor(255, 212, 110));
      break;
    default:
      break;
  }
  QApplication::setPalette(palette);
}

// The toolbar's and the status bar's entries: shown or hidden, whatever hid them.
void Toggle(QWidget* bar) {
  // isHidden is the widget's own hidden flag, unlike isVisible, so the toggle is correct even
  // before the frame itself is shown.
  bar->setVisible(bar->isHidden());
}

// Always enabled; checked while the bar is not hidden.
CommandState Shown(const QWidget* bar) {
  return {true, !bar->isHidden()};
}

// One instantiation per look id, so each row of the constexpr table names its own plain function
// without a capture.
template <int kLook>
void UseLook(CMainFrame& frame) {
  frame.OnApplicationLook(kLook);
}

// Checked when the frame's look_ equals this id.
template <int kLook>
CommandState LookState(const CMainFrame& frame) {
  return {true, frame.ApplicationLook() == kLook};
}

}  // namespace

CMainFrame::CMainFrame(CQM40AppDoc* document, QWidget* parent) : QMainWindow(parent), document_(document) {
  setObjectName("CMainFrame");
  // kDefaultLook when nothing is saved; the look is applied in OnCreate.
  look_ = QSettings().value("ApplicationLook", kDefaultLook).toInt();
  // The caption is the document template's title and never shows a document name.
  setWindowTitle(kTitle);
  LoadRecentFiles();
  OnCreate();
  OnCreateClient();
  // restoreState matches bars by objectName, so it must follow CreateToolBar; on a first run
  // nothing is saved and the step is skipped.
  const QByteArray state = QSettings().value("FrameState").toByteArray();
  if (!state.isEmpty()) restoreState(state);
  // Every modal window of the program, whoever opens it (value and settings dialogs, file, print and
  // colour dialogs, message boxes), is seen closing here.
  qApp->installEventFilter(this);
}

CMainFrame::~CMainFrame() = default;

bool CMainFrame::OnCreate() {
  // At this point no action exists yet, so OnApplicationLook cannot check the look entry; the
  // LookState rows check it once AddOwnCommands has run UpdateCommands.
  OnApplicationLook(look_);
  // Every command's keys work from the start, whoever handles it and wherever it sits.
  for (const CommandInfo& command : CommandTable()) CommandAction(command.id);
  CreateMenus();
  CreateToolBar();
  CreateStatusBar();
  // Comes last so the update timer starts only after menus and toolbar hold their actions.
  AddOwnCommands();
  return true;
}

bool CMainFrame::OnCreateClient() {
  splitter_ = new CViewExSplitWnd(this);
  QWidget* view = CreateViewPane(*this, splitter_, document_);
  QWidget* panel = CreatePanelPane(splitter_, document_);
  // If either pane is missing, no central widget is set and splitterReady_ stays false, so OnSize
  // leaves the splitter alone.
  if (!view || !panel) return false;
  splitter_->addWidget(view);
  splitter_->addWidget(panel);
  // Extra width always goes to the view.
  splitter_->setStretchFactor(0, 1);
  splitter_->setStretchFactor(1, 0);
  const QScreen* screen = QGuiApplication::primaryScreen();
  // 1920 if there is no primary screen. The view gets the screen width minus 500 and the panel
  // 480; for 1920 that is 1420 and 480.
  const int screenWidth = screen ? screen->geometry().width() : 1920;
  splitter_->SetColumns(screenWidth - 500, CViewExSplitWnd::kPanelWidth);
  setCentralWidget(splitter_);
  // Set only once the columns exist, so resize events during construction do not touch the
  // splitter.
  splitterReady_ = true;
  view->setFocus();
  return true;
}

// Each layout entry names a path split on '/'. For "&View/Colors", the bar-level "&View" is made
// or reused and "Colors" goes under it. Menus are keyed by the full path, so equal titles under
// different parents stay apart.
void CMainFrame::CreateMenus() {
  QMap<QString, QMenu*> menus;  // by path
  for (const MenuItem& item : MenuLayout()) {
    QMenu* menu = nullptr;
    QString path;
    for (const QString& title : ToQString(item.menu).split('/')) {
      path = path.isEmpty() ? title : path + '/' + title;
      // A reference into the map: an unknown path inserts a null entry, which is filled once and
      // then reused.
      QMenu*& known = menus[path];
      if (!known) {
        known = menu ? menu->addMenu(title) : menuBar()->addMenu(title);
        // The object name drops the mnemonic marker, so "&File" becomes "File".
        known->setObjectName(QString(title).remove('&'));
        // Every menu and submenu brings its entries up to date as it opens.
        connect(known, &QMenu::aboutToShow, this, &CMainFrame::UpdateCommands);
      }
      menu = known;
    }
    // A separator entry goes into the last menu of its path.
    if (item.id == kMenuSeparator) {
      menu->addSeparator();
    } else {
      menu->addAction(CommandAction(item.id));
    }
  }

  editPopup_ = new QMenu("Edit", this);
  editPopup_->setObjectName("119");
  for (int id : {C::EditCut, C::EditCopy, C::EditPaste}) editPopup_->addAction(CommandAction(id));

  // An exclusive action group, so checking one look action unchecks the others.
  lookGroup_ = new QActionGroup(this);
  for (const int id : kLooks) lookGroup_->addAction(CommandAction(id));
}

// Each row holds an id, a run handler, an optional state function and a checkable flag. The edit
// rows have no handler, so RunsCommand is false for them. PrevPane shares OnNextPane because with
// two panes either direction lands on the other one.
std::span<const CommandRow<CMainFrame>> CMainFrame::CommandRows() {
  using F = CMainFrame;
  // The framework's edit entries: nothing in this program has anything to undo, cut, copy or paste,
  // so they stay greyed (which also leaves their keys to the field that has the focus).
  constexpr auto greyed = [](const F&) { return CommandState{false, false}; };
  // Static storage, so the returned span stays valid after the call returns.
  static constexpr CommandRow<F> kRows[] = {
      {C::FilePrintSetup, Handler<&F::OnFilePrintSetup>},
      {C::AppExit, [](F& f) { f.close(); }},
      {C::EditUndo, nullptr, greyed},
      {C::EditCut, nullptr, greyed},
      {C::EditCopy, nullptr, greyed},
      {C::EditPaste, nullptr, greyed},
      {C::ViewToolbar, [](F& f) { Toggle(f.toolBar_); }, [](const F& f) { return Shown(f.toolBar_); }, true},
      {C::ViewStatusBar, [](F& f) { Toggle(f.statusBar()); }, [](const F& f) { return Shown(f.statusBar()); },
       true},
      {C::LookWindows2000, UseLook<C::LookWindows2000>, LookState<C::LookWindows2000>, true},
      {C::LookOfficeXP, UseLook<C::LookOfficeXP>, LookState<C::LookOfficeXP>, true},
      {C::LookWindowsXP, UseLook<C::LookWindowsXP>, LookState<C::LookWindowsXP>, true},
      {C::LookOffice2003, UseLook<C::LookOffice2003>, LookState<C::LookOffice2003>, true},
      {C::LookVS2005, UseLook<C::LookVS2005>, LookState<C::LookVS2005>, true},
      {C::LookOffice2007Blue, UseLook<C::LookOffice2007Blue>, LookState<C::LookOffice2007Blue>, true},
      {C::LookOffice2007Black, UseLook<C::LookOffice2007Black>, LookState<C::LookOffice2007Black>, true},
      {C::LookOffice2007Silver, UseLook<C::LookOffice2007Silver>, LookState<C::LookOffice2007Silver>, true},
      {C::LookOffice2007Aqua, UseLook<C::LookOffice2007Aqua>, LookState<C::LookOffice2007Aqua>, true},
      {C::AudioPlayer, Handler<&F::OnAudioPlayer>},
      {C::About, Handler<&F::OnAppAbout>},
      {C::NextPane, Handler<&F::OnNextPane>},
      {C::PrevPane, Handler<&F::OnNextPane>},
  };
  // The span covers every row of kRows; its size is deduced from the initialiser list above.
  return kRows;
}

void CMainFrame::AddOwnCommands() {
  // The document's rows are added only when there is a document; the timer then runs
  // UpdateCommands every kCommandUpdateMs = 200 ms.
  AddCommands(BindCommands(*this, CommandRows()));
  if (document_) {
    documentHandlers_ = std::make_unique<DocumentHandlers>(*document_);
    AddCommands(documentHandlers_->Commands());
  }
  commandUpdateTimer_ = new QTimer(this);
  connect(commandUpdateTimer_, &QTimer::timeout, this, &CMainFrame::UpdateCommands);
  commandUpdateTimer_->start(kCommandUpdateMs);
}

void CMainFrame::AddCommands(std::vector<BoundCommand> commands) {
  for (BoundCommand& command : commands) {
    // Reuses any action already placed in a menu or on the toolbar, so greying it greys every
    // place it appears. A second row for the same id adds a second connection, and both handlers
    // then run.
    QAction* action = CommandAction(command.id);
    if (command.checkable) action->setCheckable(true);
    if (command.run) {
      run_.insert(command.id);
      // The handler is moved into the slot, and every command is followed by a state refresh, so a
      // change it makes shows at once.
      connect(action, &QAction::triggered, this, [this, run = std::move(command.run)] {
        run();
        UpdateCommands();
      });
    }
    if (command.state) stated_.push_back(std::move(command));
  }
  // New actions get their enabled and checked state right away instead of on the next tick.
  UpdateCommands();
}

void CMainFrame::UpdateCommands() {
  for (const BoundCommand& command : stated_) {
    const CommandState state = command.state();
    QAction* action = CommandAction(command.id);
    // Setters are called only on a change, so the 200 ms tick does not emit changed signals for
    // nothing. Only checkable actions are checked.
    if (action->isEnabled() != state.enabled) action->setEnabled(state.enabled);
    if (action->isCheckable() && action->isChecked() != state.checked) action->setChecked(state.checked);
  }
}

void CMainFrame::CreateToolBar() {
  toolBar_ = addToolBar("Toolbar");
  toolBar_->setObjectName("317");
  toolBar_->setIconSize(QSize(16, 15));
  toolBar_->setMovable(true);
  // The toolbar reuses the command actions, sharing their state and keys with the menus.
  for (const auto& button : kSessionButtons) {
    if (button.separatorBefore) toolBar_->addSeparator();
    QAction* action = CommandAction(button.id);
    action->setIcon(DrawGlyph(button.glyph));
    toolBar_->addAction(action);
  }
}

void CMainFrame::CreateStatusBar() {
  messagePane_ = new QLabel("Ready", this);
  messagePane_->setObjectName("MessagePane");
  // Stretch 1 gives the message pane all the free width; the lock panes below sit at the right
  // edge and are left empty.
  statusBar()->addWidget(messagePane_, 1);
  // Keyboard-lock indicators; the platform offers no portable way to read the lock states.
  for (const char* name : {"CAP", "NUM", "SCRL"}) {
    auto* pane = new QLabel(this);
    pane->setObjectName(name);
    pane->setMinimumWidth(40);
    statusBar()->addPermanentWidget(pane);
  }
}

// Lookup or create. An id missing from the table still gets an action, with no text. Adding it to
// the frame with WindowShortcut context lets its keys fire wherever the focus is inside the
// window.
QAction* CMainFrame::CommandAction(int id) {
  auto it = commands_.find(id);
  if (it != commands_.end()) return it.value();
  auto* action = new QAction(this);
  action->setObjectName(QString::number(id));
  if (const CommandInfo* info = FindCommand(id)) {
    // A toolbar button without a menu entry shows its tooltip as its text.
    action->setText(ToQString(info->caption.empty() ? info->tip : info->caption));
    if (!info->tip.empty()) action->setToolTip(ToQString(info->tip));
    if (!info->prompt.empty()) action->setStatusTip(ToQString(info->prompt));
    if (!info->keys.empty())
      action->setShortcuts(QKeySequence::listFromString(ToQString(info->keys), QKeySequence::PortableText));
  }
  action->setShortcutContext(Qt::WindowShortcut);
  addAction(action);
  commands_.insert(id, action);
  return action;
}

QMenu* CMainFrame::MenuNamed(const QString& title) const {
  for (QAction* action : menuBar()->actions()) {
    // Compares the full text including '&', so "&File" matches but "File" does not; only top-level
    // menus are searched.
    if (action->menu() && action->text() == title) return action->menu();
  }
  return nullptr;
}

QWidget* CMainFrame::View() const {
  // nullptr until OnCreateClient has made the splitter.
  return splitter_ ? splitter_->GetActivePane() : nullptr;
}

QWidget* CMainFrame::Panel() const {
  return splitter_ ? splitter_->Panel() : nullptr;
}

void CMainFrame::OnApplicationLook(int id) {
  // The wait cursor covers the style swap; set and restore are paired in the same call. The choice
  // is saved straight away.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  look_ = id;
  ApplyLookStyle(id);
  if (commands_.contains(id)) commands_.value(id)->setChecked(true);
  update();
  QSettings().setValue("ApplicationLook", id);
  QApplication::restoreOverrideCursor();
}

void CMainFrame::SetMessageText(const QString& text) {
  messagePane_->setText(text);
}

QString CMainFrame::MessageText() const {
  return messagePane_->text();
}

void CMainFrame::OnNextPane() {
  QWidget* view = View();
  QWidget* panel = Panel();
  if (!view || !panel) return;
  // The frame's own focus widget: the pane that has (or will have, when the frame is active) the keys.
  const QWidget* focus = focusWidget();
  // The panel counts as focused when it, or any widget inside it, has the focus.
  const bool inPanel = focus && (focus == panel || panel->isAncestorOf(focus));
  if (inPanel) {
    view->setFocus(Qt::OtherFocusReason);
  } else {
    // The panel itself when it takes the focus, else its first control that does.
    QWidget* target = panel->focusPolicy() != Qt::NoFocus ? panel : nullptr;
    // findChildren order. The first child that takes focus, is enabled and is visible within the
    // panel wins; if none is found the focus stays where it was.
    for (QWidget* child : panel->findChildren<QWidget*>()) {
      if (target) break;
      if (child->focusPolicy() != Qt::NoFocus && child->isEnabled() && child->isVisibleTo(panel))
        target = child;
    }
    if (target) target->setFocus(Qt::OtherFocusReason);
  }
}

void CMainFrame::ActivateView() {
  QWidget* view = View();
  if (!view) return;
  // Without a window manager nobody else hands the keyboard back to the frame.
  activateWindow();
  ActivateViewPane(view);
}

// Only Hide events of top-level modal windows are acted on; every event is passed on to the base
// class either way.
bool CMainFrame::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Hide && watched->isWidgetType()) {
    const auto* window = static_cast<QWidget*>(watched);
    // Queued: the closing window is still the modal one while it hides.
    if (window->isWindow() && window->isModal())
      QMetaObject::invokeMethod(this, &CMainFrame::GiveKeysBack, Qt::QueuedConnection);
  }
  return QMainWindow::eventFilter(watched, event);
}

void CMainFrame::GiveKeysBack() {
  // With nested dialogs the next modal one gets the keyboard; the frame takes it back only when no
  // modal window is left and the frame is visible.
  if (QWidget* modal = QApplication::activeModalWidget()) {
    modal->activateWindow();
  } else if (isVisible()) {
    ActivateView();
  }
}

void CMainFrame::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  OnSize();
}

// Only shrinks a panel that grew past 480 and never widens a narrower one. For a 1600-wide
// splitter with a 5-pixel handle, the view gets 1115 and the panel 480; the view width is clamped
// at 0.
void CMainFrame::OnSize() {
  if (!splitterReady_ || isMinimized()) return;
  if (splitter_->PanelWidth() > CViewExSplitWnd::kPanelWidth) {
    const int handle = splitter_->handleWidth();
    splitter_->SetColumns(std::max(splitter_->width() - handle - CViewExSplitWnd::kPanelWidth, 0),
                          CViewExSplitWnd::kPanelWidth);
  }
}

void CMainFrame::closeEvent(QCloseEvent* event) {
  // The layout is saved and the document told before the base class handles the close.
  QSettings().setValue("FrameState", saveState());
  emit FrameClosing();
  QMainWindow::closeEvent(event);
}

void CMainFrame::OnAudioPlayer() {
  // The document's own operation, which runs the player's modal dialog; the document's commands grey it.
  if (document_) document_->OnAudioPlayer();
}

void CMainFrame::OnAppAbout() {
  CAboutDlg about(this);
  about.exec();
}

QPrinter* CMainFrame::Printer() {
  // Made on first use at high resolution and kept by the frame, so the Print Setup choices carry
  // over to printing.
  if (!printer_) printer_ = std::make_unique<QPrinter>(QPrinter::HighResolution);
  return printer_.get();
}

void CMainFrame::OnFilePrintSetup() {
  QPageSetupDialog dialog(Printer(), this);
  dialog.exec();
}

void CMainFrame::LoadRecentFiles() {
  QSettings settings;
  settings.beginGroup("Recent File List");
  // Reads File1 to File4 from the group in order and skips empty entries.
  for (int i = 1; i <= 4; ++i) {
    const QString file = settings.value(QString("File%1").arg(i)).toString();
    if (!file.isEmpty()) recentFiles_ << file;
  }
  settings.endGroup();
}
