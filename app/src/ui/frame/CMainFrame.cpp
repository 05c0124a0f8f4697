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
#include <QToolBar>
#include <algorithm>

#include "ui/dialogs/CAboutDlg.h"
#include "ui/frame/CViewExSplitWnd.h"
#include "ui/frame/Panes.h"

namespace {

struct LookEntry {
  int id;
  const char* text;
};

constexpr LookEntry kLooks[] = {
    {210, "Windows &2000"},
    {211, "Office &XP"},
    {212, "&Windows XP"},
    {213, "Office 200&3"},
    {214, "Visual Studio.NET 200&5"},
    {215, "&Blue Style"},
    {216, "B&lack Style"},
    {217, "&Silver Style"},
    {218, "&Aqua Style"},
};

// The ten top-level menus; the document and the view fill most of them with their commands.
constexpr const char* kMenus[] = {
    "&File", "&Edit",     "&View", "Preferences", "Presets", "Settings", "Spectrum Analysis",
    "Trace", "Utilities", "&Help"};

enum class Glyph { Record, Stop, Play, Pause, Rewind, Prev, Next, Delay };

struct ToolButton {
  int id;
  const char* text;
  Glyph glyph;
  bool separatorBefore;
};

constexpr ToolButton kSessionButtons[] = {
    {32845, "Record", Glyph::Record, false},     {32846, "Stop Recording", Glyph::Stop, false},
    {32844, "Play/Continue", Glyph::Play, true}, {32847, "Stop Playback", Glyph::Stop, false},
    {32848, "Pause", Glyph::Pause, false},       {32852, "Rewind", Glyph::Rewind, false},
    {32849, "Prev", Glyph::Prev, false},         {32850, "Next", Glyph::Next, false},
    {32851, "Delay", Glyph::Delay, true},
};

// Load preset 1..8 (Ctrl+1..Ctrl+8).
constexpr int kPresetCommands[] = {32808, 32816, 32817, 32818, 32819, 32820, 32821, 32824};

QIcon DrawGlyph(Glyph glyph) {
  QPixmap pixmap(16, 15);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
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
  const bool classic = id == 210;
  if (auto* style = QStyleFactory::create(classic ? "Windows" : "Fusion")) QApplication::setStyle(style);
  QPalette palette = QApplication::style()->standardPalette();
  auto tint = [&](QColor window, QColor button, QColor highlight) {
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::Button, button);
    palette.setColor(QPalette::Highlight, highlight);
  };
  switch (id) {
    case 211:
      tint(QColor(246, 245, 244), QColor(240, 239, 238), QColor(182, 189, 210));
      break;
    case 213:
    case 215:
      tint(QColor(215, 228, 242), QColor(196, 218, 250), QColor(255, 212, 110));
      break;
    case 216:
      tint(QColor(83, 83, 83), QColor(96, 96, 96), QColor(255, 200, 90));
      palette.setColor(QPalette::WindowText, Qt::white);
      palette.setColor(QPalette::ButtonText, Qt::white);
      break;
    case 217:
      tint(QColor(221, 224, 229), QColor(208, 212, 221), QColor(255, 212, 110));
      break;
    case 218:
      tint(QColor(200, 216, 230), QColor(184, 204, 222), QColor(255, 212, 110));
      break;
    default:
      break;
  }
  QApplication::setPalette(palette);
}

}  // namespace

CMainFrame::CMainFrame(CQM40AppDoc* document, QWidget* parent) : QMainWindow(parent), document_(document) {
  setObjectName("CMainFrame");
  look_ = QSettings().value("ApplicationLook", kDefaultLook).toInt();
  // The caption is the document template's title and never shows a document name.
  setWindowTitle(kTitle);
  LoadRecentFiles();
  OnCreate();
  OnCreateClient();
  const QByteArray state = QSettings().value("FrameState").toByteArray();
  if (!state.isEmpty()) restoreState(state);
}

CMainFrame::~CMainFrame() = default;

bool CMainFrame::OnCreate() {
  OnApplicationLook(look_);
  CreateMenus();
  CreateToolBar();
  CreateStatusBar();
  CreateAccelerators();
  return true;
}

bool CMainFrame::OnCreateClient() {
  splitter_ = new CViewExSplitWnd(this);
  QWidget* view = CreateViewPane(splitter_, document_);
  QWidget* panel = CreatePanelPane(splitter_, document_);
  if (!view || !panel) return false;
  splitter_->addWidget(view);
  splitter_->addWidget(panel);
  // Extra width always goes to the view.
  splitter_->setStretchFactor(0, 1);
  splitter_->setStretchFactor(1, 0);
  const QScreen* screen = QGuiApplication::primaryScreen();
  const int screenWidth = screen ? screen->geometry().width() : 1920;
  splitter_->SetColumns(screenWidth - 500, CViewExSplitWnd::kPanelWidth);
  setCentralWidget(splitter_);
  splitterReady_ = true;
  view->setFocus();
  return true;
}

void CMainFrame::CreateMenus() {
  for (const char* title : kMenus) {
    QMenu* menu = menuBar()->addMenu(title);
    menu->setObjectName(QString(title).remove('&'));
  }

  QMenu* file = MenuNamed("&File");
  QAction* newDoc = CommandAction(kFileNew);
  newDoc->setText("&New");
  newDoc->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_N));
  connect(newDoc, &QAction::triggered, this, &CMainFrame::NewDocumentRequested);
  file->addAction(newDoc);
  QAction* printSetup = CommandAction(kFilePrintSetup);
  printSetup->setText("P&rint Setup...");
  connect(printSetup, &QAction::triggered, this, &CMainFrame::OnFilePrintSetup);
  file->addAction(printSetup);
  file->addSeparator();
  QAction* exit = CommandAction(kAppExit);
  exit->setText("E&xit");
  connect(exit, &QAction::triggered, this, &QWidget::close);
  file->addAction(exit);

  struct EditEntry {
    int id;
    const char* text;
    QList<QKeySequence> keys;
    const char* slot;
  };
  const EditEntry edits[] = {
      {kEditUndo,
       "&Undo",
       {QKeySequence(Qt::CTRL | Qt::Key_Z), QKeySequence(Qt::ALT | Qt::Key_Backspace)},
       "undo"},
      {kEditCut,
       "Cu&t",
       {QKeySequence(Qt::CTRL | Qt::Key_X), QKeySequence(Qt::SHIFT | Qt::Key_Delete)},
       "cut"},
      {kEditCopy,
       "&Copy",
       {QKeySequence(Qt::CTRL | Qt::Key_C), QKeySequence(Qt::CTRL | Qt::Key_Insert)},
       "copy"},
      {kEditPaste,
       "&Paste",
       {QKeySequence(Qt::CTRL | Qt::Key_V), QKeySequence(Qt::SHIFT | Qt::Key_Insert)},
       "paste"},
  };
  QMenu* edit = MenuNamed("&Edit");
  for (const auto& e : edits) {
    QAction* action = CommandAction(e.id);
    action->setText(e.text);
    action->setShortcuts(e.keys);
    const char* slot = e.slot;
    connect(action, &QAction::triggered, this, [this, slot] { ForwardEditCommand(slot); });
    edit->addAction(action);
  }

  editPopup_ = new QMenu("Edit", this);
  editPopup_->setObjectName("119");
  for (int id : {kEditCut, kEditCopy, kEditPaste}) editPopup_->addAction(CommandAction(id));

  QMenu* view = MenuNamed("&View");
  QAction* toolbarToggle = CommandAction(kViewToolbar);
  toolbarToggle->setText("&Toolbar");
  toolbarToggle->setCheckable(true);
  toolbarToggle->setChecked(true);
  view->addAction(toolbarToggle);
  QAction* statusToggle = CommandAction(kViewStatusBar);
  statusToggle->setText("&Status Bar");
  statusToggle->setCheckable(true);
  statusToggle->setChecked(true);
  connect(statusToggle, &QAction::toggled, this, [this](bool on) { statusBar()->setVisible(on); });
  view->addAction(statusToggle);

  QMenu* looks = view->addMenu("&Application Look");
  looks->setObjectName("Application Look");
  QMenu* office2007 = nullptr;
  lookGroup_ = new QActionGroup(this);
  for (const auto& entry : kLooks) {
    QMenu* into = looks;
    if (entry.id >= 215) {
      if (!office2007) office2007 = looks->addMenu("Office 200&7");
      into = office2007;
    }
    QAction* action = CommandAction(entry.id);
    action->setText(entry.text);
    action->setCheckable(true);
    action->setChecked(entry.id == look_);
    lookGroup_->addAction(action);
    const int id = entry.id;
    connect(action, &QAction::triggered, this, [this, id] { OnApplicationLook(id); });
    into->addAction(action);
  }

  QMenu* help = MenuNamed("&Help");
  QAction* about = CommandAction(kAbout);
  about->setText("&About QM40...");
  connect(about, &QAction::triggered, this, &CMainFrame::OnAppAbout);
  help->addAction(about);
}

void CMainFrame::CreateToolBar() {
  toolBar_ = addToolBar("Toolbar");
  toolBar_->setObjectName("317");
  toolBar_->setIconSize(QSize(16, 15));
  toolBar_->setMovable(true);
  for (const auto& button : kSessionButtons) {
    if (button.separatorBefore) toolBar_->addSeparator();
    QAction* action = CommandAction(button.id);
    action->setText(button.text);
    action->setToolTip(button.text);
    action->setIcon(DrawGlyph(button.glyph));
    toolBar_->addAction(action);
  }
  QAction* toggle = CommandAction(kViewToolbar);
  connect(toggle, &QAction::toggled, toolBar_, &QToolBar::setVisible);
  connect(toolBar_, &QToolBar::visibilityChanged, toggle, [this, toggle](bool visible) {
    if (!isMinimized()) toggle->setChecked(visible);
  });
}

void CMainFrame::CreateStatusBar() {
  messagePane_ = new QLabel("Ready", this);
  messagePane_->setObjectName("MessagePane");
  statusBar()->addWidget(messagePane_, 1);
  // Keyboard-lock indicators; the platform offers no portable way to read the lock states.
  for (const char* name : {"CAP", "NUM", "SCRL"}) {
    auto* pane = new QLabel(this);
    pane->setObjectName(name);
    pane->setMinimumWidth(40);
    statusBar()->addPermanentWidget(pane);
  }
}

void CMainFrame::CreateAccelerators() {
  QAction* next = CommandAction(kNextPane);
  next->setShortcut(QKeySequence(Qt::Key_F6));
  connect(next, &QAction::triggered, this, &CMainFrame::OnNextPane);
  QAction* prev = CommandAction(kPrevPane);
  prev->setShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F6));
  connect(prev, &QAction::triggered, this, &CMainFrame::OnNextPane);

  // Printing belongs to the view, which connects to this command.
  CommandAction(kFilePrint)->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_P));

  for (int i = 0; i < 8; ++i) {
    QAction* preset = CommandAction(kPresetCommands[i]);
    preset->setShortcut(QKeySequence(Qt::CTRL | static_cast<Qt::Key>(Qt::Key_1 + i)));
  }
  CommandAction(kMarkerLeft)->setShortcut(QKeySequence(Qt::Key_Left));
  CommandAction(kMarkerRight)->setShortcut(QKeySequence(Qt::Key_Right));
}

QAction* CMainFrame::CommandAction(int id) {
  auto it = commands_.find(id);
  if (it != commands_.end()) return it.value();
  auto* action = new QAction(this);
  action->setObjectName(QString::number(id));
  action->setShortcutContext(Qt::WindowShortcut);
  addAction(action);
  commands_.insert(id, action);
  return action;
}

QMenu* CMainFrame::MenuNamed(const QString& title) const {
  for (QAction* action : menuBar()->actions()) {
    if (action->menu() && action->text() == title) return action->menu();
  }
  return nullptr;
}

QWidget* CMainFrame::View() const {
  return splitter_ ? splitter_->GetActivePane() : nullptr;
}

QWidget* CMainFrame::Panel() const {
  return splitter_ ? splitter_->Panel() : nullptr;
}

void CMainFrame::OnApplicationLook(int id) {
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
  const bool inPanel = focus && (focus == panel || panel->isAncestorOf(focus));
  if (inPanel) {
    view->setFocus(Qt::OtherFocusReason);
  } else {
    // The panel itself when it takes the focus, else its first control that does.
    QWidget* target = panel->focusPolicy() != Qt::NoFocus ? panel : nullptr;
    for (QWidget* child : panel->findChildren<QWidget*>()) {
      if (target) break;
      if (child->focusPolicy() != Qt::NoFocus && child->isEnabled() && child->isVisibleTo(panel))
        target = child;
    }
    if (target) target->setFocus(Qt::OtherFocusReason);
  }
}

void CMainFrame::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  OnSize();
}

void CMainFrame::OnSize() {
  if (!splitterReady_ || isMinimized()) return;
  if (splitter_->PanelWidth() > CViewExSplitWnd::kPanelWidth) {
    const int handle = splitter_->handleWidth();
    splitter_->SetColumns(std::max(splitter_->width() - handle - CViewExSplitWnd::kPanelWidth, 0),
                          CViewExSplitWnd::kPanelWidth);
  }
}

void CMainFrame::closeEvent(QCloseEvent* event) {
  QSettings().setValue("FrameState", saveState());
  emit FrameClosing();
  QMainWindow::closeEvent(event);
}

void CMainFrame::OnAppAbout() {
  CAboutDlg about(this);
  about.exec();
}

QPrinter* CMainFrame::Printer() {
  if (!printer_) printer_ = std::make_unique<QPrinter>();
  return printer_.get();
}

void CMainFrame::OnFilePrintSetup() {
  QPageSetupDialog dialog(Printer(), this);
  dialog.exec();
}

void CMainFrame::ForwardEditCommand(const char* slot) {
  QWidget* focus = QApplication::focusWidget();
  if (focus && focus->metaObject()->indexOfMethod(QByteArray(slot) + "()") >= 0) {
    QMetaObject::invokeMethod(focus, slot);
  }
}

void CMainFrame::LoadRecentFiles() {
  QSettings settings;
  settings.beginGroup("Recent File List");
  for (int i = 1; i <= 4; ++i) {
    const QString file = settings.value(QString("File%1").arg(i)).toString();
    if (!file.isEmpty()) recentFiles_ << file;
  }
  settings.endGroup();
}
