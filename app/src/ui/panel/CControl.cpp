/*
 * Builds the control panel from two constant tables and a few selectors. The group frames and
 * buttons are placed in dialog units, and each button is bound to a PanelHandlers member. A click
 * runs the bound handler, which returns PanelRefresh flags, and Apply refreshes only the controls
 * those flags name. The constructor keeps pointers to the controls whose lit state or selection
 * mirrors document data, then OnInitialUpdate fills the selectors and shows the current settings.
 * CreatePane puts the panel in a frameless, resizable scroll area whose step is one button row.
 */
#include "ui/panel/CControl.h"

#include <QScrollArea>
#include <QScrollBar>
#include <QStringList>
#include <algorithm>

#include "model/base/DocumentUi.h"
#include "model/document/CQM40AppDoc.h"
#include "model/document/PanelHandlers.h"
#include "ui/widgets/CDKVButton.h"
#include "ui/widgets/CDKVRadioButton.h"
#include "ui/widgets/CDKVTray.h"
#include "ui/widgets/DialogLook.h"

namespace {

using Command = unsigned (PanelHandlers::*)();

// One group frame: its id, its caption, its rectangle in dialog units, and the `flagged` value
// handed to the CDKVTray constructor.
struct GroupSpec {
  int id;
  const char* caption;
  int x, y, w, h;
  bool flagged;
};

// The panel's template in dialog units.
constexpr GroupSpec kGroups[] = {
    {1007, "Frequency", 7, 7, 152, 64, false},         {1016, "Span", 7, 75, 152, 64, false},
    {1024, "Amplitude", 7, 144, 152, 64, false},       {1055, "Resolution Bandwidth", 7, 213, 152, 64, false},
    {1061, "Video Bandwidth", 7, 282, 152, 64, false}, {1047, "Acquisition", 7, 351, 152, 66, false},
    {1031, "Marker", 166, 7, 152, 110, false},         {1034, "Trace", 166, 122, 152, 63, false},
    {1037, "Trigger", 166, 190, 152, 64, true},        {1038, "Video Processing", 166, 260, 152, 110, true},
};

// One button: its id, caption, CDKVButton style, rectangle in dialog units, and the PanelHandlers
// member it runs, which returns the refresh flags for Apply.
struct ButtonSpec {
  int id;
  const char* caption;
  int style;
  int x, y, w, h;
  Command command;
};

// Short names for the three common styles; the marker arrows and Preset name their styles in full.
constexpr int kUp = CDKVButton::Up;
constexpr int kDown = CDKVButton::Down;
constexpr int kPlain = CDKVButton::Plain;

// Each id appears once here and among the groups and selectors. Button(id) looks a button up by
// its id as object name and takes the first match, so a repeated id would make it return only one
// of them.
constexpr ButtonSpec kButtons[] = {
    // Frequency
    {1001, " ", kUp, 13, 24, 30, 20, &PanelHandlers::FrequencyUp},
    {1002, " ", kDown, 13, 44, 30, 20, &PanelHandlers::FrequencyDown},
    {1003, "Center", kPlain, 43, 24, 55, 20, &PanelHandlers::Center},
    {1004, "Step", kPlain, 43, 44, 55, 20, &PanelHandlers::Step},
    {1005, "Start", kPlain, 98, 24, 55, 20, &PanelHandlers::Start},
    {1006, "Stop", kPlain, 98, 44, 55, 20, &PanelHandlers::Stop},
    // Span
    {1009, " ", kUp, 13, 92, 30, 20, &PanelHandlers::SpanUp},
    {1010, " ", kDown, 13, 112, 30, 20, &PanelHandlers::SpanDown},
    {1012, "Set Span", kPlain, 43, 92, 55, 40, &PanelHandlers::SetSpan},
    {1013, "Zero Span", kPlain, 98, 92, 55, 20, &PanelHandlers::ZeroSpan},
    {1014, "Full Span", kPlain, 98, 112, 55, 20, &PanelHandlers::FullSpan},
    // Amplitude
    {1017, " ", kUp, 13, 161, 30, 20, &PanelHandlers::RefLevelUp},
    {1019, " ", kDown, 13, 181, 30, 20, &PanelHandlers::RefLevelDown},
    {1018, "Ref Level", kPlain, 43, 161, 55, 20, &PanelHandlers::RefLevel},
    {1023, "dB/div", kPlain, 43, 181, 55, 20, &PanelHandlers::DbPerDiv},
    {1020, "Atten", kPlain, 98, 161, 55, 20, &PanelHandlers::Atten},
    {1021, "Lin", kPlain, 98, 181, 55, 20, &PanelHandlers::Lin},
    // Resolution bandwidth
    {1050, " ", kUp, 13, 230, 30, 20, &PanelHandlers::RBWUp},
    {1052, " ", kDown, 13, 250, 30, 20, &PanelHandlers::RBWDown},
    {1051, "Set RBW", kPlain, 43, 230, 55, 40, &PanelHandlers::SetRBW},
    {1048, "Auto", kPlain, 98, 230, 55, 20, &PanelHandlers::RBWAuto},
    {1054, "Native", kPlain, 98, 250, 55, 20, &PanelHandlers::Native},
    // Video bandwidth
    {1056, " ", kUp, 13, 299, 30, 20, &PanelHandlers::VBWUp},
    {1058, " ", kDown, 13, 319, 30, 20, &PanelHandlers::VBWDown},
    {1057, "Set VBW", kPlain, 43, 299, 55, 40, &PanelHandlers::SetVBW},
    {1049, "Auto", kPlain, 98, 299, 55, 40, &PanelHandlers::VBWAuto},
    // Acquisition
    {1045, "Sweep Time", kPlain, 13, 366, 70, 20, &PanelHandlers::SweepTime},
    {1044, "SW SpurReject", kPlain, 83, 366, 70, 20, &PanelHandlers::SWSpurReject},
    {1059, "Gain", kPlain, 13, 386, 70, 20, &PanelHandlers::Gain},
    {1053, "IF Self-Cal", kPlain, 83, 386, 70, 20, &PanelHandlers::IFSelfCal},
    // Marker
    {1029, " ", CDKVButton::Left, 172, 15, 17, 14, &PanelHandlers::MarkerPrev},
    {1030, " ", CDKVButton::Right, 294, 15, 17, 14, &PanelHandlers::MarkerNext},
    {1011, "Peak Search", kPlain, 172, 29, 70, 20, &PanelHandlers::PeakSearch},
    {1015, "Update On", kPlain, 242, 29, 70, 20, &PanelHandlers::UpdateOn},
    {1022, "Delta", kPlain, 172, 49, 70, 20, &PanelHandlers::Delta},
    {1025, "Off", kPlain, 242, 49, 70, 20, &PanelHandlers::MarkerOff},
    {1026, "To Center Freq", kPlain, 172, 69, 70, 20, &PanelHandlers::ToCenterFreq},
    {1027, "To Ref Level", kPlain, 242, 69, 70, 20, &PanelHandlers::ToRefLevel},
    {1039, "Peak Left", kPlain, 172, 89, 70, 20, &PanelHandlers::PeakLeft},
    {1040, "Peak Right", kPlain, 242, 89, 70, 20, &PanelHandlers::PeakRight},
    // Trace
    {1008, "Normal", kPlain, 172, 137, 70, 20, &PanelHandlers::Normal},
    {1033, "Max Hold", kPlain, 242, 137, 70, 20, &PanelHandlers::MaxHold},
    {1043, "Average", kPlain, 172, 157, 70, 20, &PanelHandlers::Average},
    {1046, "Min Hold", kPlain, 242, 157, 70, 20, &PanelHandlers::MinHold},
    // Outside the groups: the instrument preset
    {1042, "Preset", CDKVButton::Preset, 172, 383, 140, 20, &PanelHandlers::Preset},
};

// The template is 515 dialog units high. Its width of 325 units is wider than the 480-pixel column,
// which would then always scroll sideways, so the form is only as wide as its groups reach.
constexpr int kFormHeight = 515;
// The rightmost edge of any group, the largest x + w. With this table the right column starts at
// 166 and is 152 wide, so the form is 318 units wide rather than the template's 325.
constexpr int FormWidth() {
  int right = 0;
  for (const GroupSpec& g : kGroups) right = std::max(right, g.x + g.w);
  return right;
}

// One line of scrolling (three per wheel notch) is a row of buttons.
constexpr int kScrollLine = 20;

}  // namespace

CControl::CControl(CQM40AppDoc* document, QWidget* parent) : QWidget(parent), doc_(document) {
  setObjectName("CControl");
  setFocusPolicy(Qt::StrongFocus);
  // The panel never shrinks below the form, so a smaller scroll area scrolls it instead of
  // squeezing the controls.
  setMinimumSize(FormSize());
  // The panel's grey, painted behind every control.
  UsePanelBackground(this);
  // Without a document there are no handlers. Each click lambda then does nothing, and each
  // Refresh method returns early on the null doc_.
  if (doc_) handlers_ = std::make_unique<PanelHandlers>(*doc_);

  for (const GroupSpec& g : kGroups) {
    auto* tray = new CDKVTray(g.id, g.caption, g.flagged, this);
    tray->setGeometry(FromDialogUnits(g.x, g.y, g.w, g.h));
    // Group 1031 is the Marker tray, kept so that its caption can show the active marker's number.
    if (g.id == 1031) markerTray = tray;
  }
  for (const ButtonSpec& b : kButtons) {
    auto* button = new CDKVButton(b.id, b.caption, b.style, this);
    button->setGeometry(FromDialogUnits(b.x, b.y, b.w, b.h));
    const Command command = b.command;
    // The member pointer is copied into the lambda. The handler's returned flags go to Apply, so
    // only the controls that command changed are refreshed.
    connect(button, &CDKVButton::Click, this, [this, command] {
      if (handlers_) Apply((handlers_.get()->*command)());
    });
  }
  // Makes a radio selector whose Click passes its Selected() index to `command`. A null command
  // gives a selector that shows a choice but runs nothing.
  auto selector = [this](int id, int x, int y, int w, int h, unsigned (PanelHandlers::*command)(int)) {
    auto* s = new CDKVRadioButton(id, this);
    s->setGeometry(FromDialogUnits(x, y, w, h));
    if (command) {
      connect(s, &CDKVRadioButton::Click, this, [this, s, command] {
        if (handlers_) Apply((handlers_.get()->*command)(s->Selected()));
      });
    }
    return s;
  };
  sweepRepeatSelector = selector(1035, 172, 207, 140, 20, &PanelHandlers::SweepRepeat);
  triggerSelector = selector(1036, 172, 227, 140, 20, nullptr);  // shown only
  detectorSelector = selector(1028, 172, 282, 70, 80, &PanelHandlers::VideoDisplayMode);
  unitsSelector = selector(1032, 242, 282, 70, 80, &PanelHandlers::VideoProcUnits);

  // Looked up only after the button loop has made them, since Button searches the panel's direct
  // children. These are the buttons whose lamps follow document data.
  updateOnButton = Button(1015);
  normalButton = Button(1008);
  maxHoldButton = Button(1033);
  minHoldButton = Button(1046);
  averageButton = Button(1043);
  spurRejectButton = Button(1044);
  rbwAutoButton = Button(1048);
  vbwAutoButton = Button(1049);
  nativeButton = Button(1054);

  // Runs last, once every selector and button pointer it uses is set.
  OnInitialUpdate();
}

CControl::~CControl() = default;

QSize CControl::FormSize() {
  return FromDialogUnits(0, 0, FormWidth(), kFormHeight).size();
}

QWidget* CControl::CreatePane(CQM40AppDoc* document, QWidget* parent) {
  auto* pane = new QScrollArea(parent);
  pane->setObjectName("CControlPane");
  // No frame: at full size the controls sit where they would without the pane.
  pane->setFrameShape(QFrame::NoFrame);
  // The form grows with a larger pane (its grey fills the whole pane) and scrolls in a smaller one.
  pane->setWidgetResizable(true);
  // The pane may be made much narrower than the form; the form then scrolls inside it.
  pane->setMinimumWidth(50);
  pane->viewport()->setBackgroundRole(QPalette::Window);
  // The viewport gets the panel's grey too, so no other colour shows around the form.
  UsePanelBackground(pane->viewport());
  pane->setWidget(new CControl(document, pane));
  // The 20-unit row is converted to pixels, and each scroll bar takes its own extent as its step.
  const QSize line = FromDialogUnits(0, 0, kScrollLine, kScrollLine).size();
  pane->horizontalScrollBar()->setSingleStep(line.width());
  pane->verticalScrollBar()->setSingleStep(line.height());
  return pane;
}

// Takes either the scroll area that CreatePane made, looking at its widget, or a CControl itself.
// Anything else gives null through qobject_cast.
CControl* CControl::FromPane(QWidget* pane) {
  if (auto* area = qobject_cast<QScrollArea*>(pane)) return qobject_cast<CControl*>(area->widget());
  return qobject_cast<CControl*>(pane);
}

// Searches only direct children whose object name is the decimal id, and returns null when none
// matches.
CDKVButton* CControl::Button(int id) const {
  return findChild<CDKVButton*>(QString::number(id), Qt::FindDirectChildrenOnly);
}

void CControl::OnInitialUpdate() {
  // The order of each list is the index that RefreshFromSettings passes to Select from the
  // settings, for example 1 selects "Average".
  detectorSelector->SetItems({"Min and Max", "Average", "Min Only", "Max Only"});
  unitsSelector->SetItems({"Log", "Voltage", "Power", "Bypass"});
  sweepRepeatSelector->SetItems({"Single", "Continuous"});
  sweepRepeatSelector->SetUp();
  // Starts on "Continuous". RefreshFromSettings then replaces it with the document's sweepRepeat
  // when there is a document.
  sweepRepeatSelector->Select(1);
  triggerSelector->SetItems({"Free Run", "Video"});
  triggerSelector->SetUp();
  triggerSelector->Select(0);
  for (CDKVButton* b : {updateOnButton, normalButton, maxHoldButton, minHoldButton, averageButton,
                        rbwAutoButton, vbwAutoButton, nativeButton})
    b->SetUp();
  RefreshFromSettings();
  if (doc_) doc_->Ui().ActivateView();
}

// `refresh` is a bit set, and each flag refreshes one group of controls. For example, Markers |
// Traces redraws the marker caption and the trace lamps and leaves the bandwidth and spur-reject
// lamps alone; 0 refreshes nothing.
void CControl::Apply(unsigned refresh) {
  if (refresh & PanelRefresh::Markers) RefreshMarkerControls();
  if (refresh & PanelRefresh::Traces) RefreshTraceButtons();
  if (refresh & PanelRefresh::Bandwidths) RefreshBandwidthButtons();
  if (refresh & PanelRefresh::SpurReject) RefreshSpurReject();
}

void CControl::RefreshFromSettings() {
  if (!doc_) return;
  RefreshMarkerControls();
  RefreshTraceButtons();
  RefreshBandwidthButtons();
  // One snapshot serves the two video-processing selections below.
  const SweepValues now = doc_->settings->Snapshot();
  sweepRepeatSelector->Select(doc_->sweepRepeat);
  detectorSelector->Select(now.VideoDisplayMode);
  unitsSelector->Select(now.VideoProcUnits);
  // Shown from the setting here too: after a preset the lamp would otherwise stay lit.
  RefreshSpurReject();
}

void CControl::RefreshMarkerControls() {
  if (!doc_) return;
  int active = 0;
  bool update = true;
  // Edit calls back with the marker list and the active index. If it does not call back, the
  // defaults leave "Marker 1" shown and Update On lit.
  doc_->markers.Edit([&](auto& markers, int index) {
    active = index;
    update = markers[static_cast<size_t>(index)].update;
  });
  // The caption is 1-based: active index 2 shows "Marker 3".
  markerTray->SetCaption(QString("Marker %1").arg(active + 1));
  updateOnButton->SetLit(update ? 1 : 0);
}

void CControl::RefreshTraceButtons() {
  if (!doc_) return;
  const TraceSet& t = *doc_->traces;
  normalButton->SetLit(t.showNormal ? 1 : 0);
  maxHoldButton->SetLit(t.maxHold ? 1 : 0);
  minHoldButton->SetLit(t.minHold ? 1 : 0);
  averageButton->SetLit(t.averaging ? 1 : 0);
}

void CControl::RefreshBandwidthButtons() {
  if (!doc_) return;
  rbwAutoButton->SetLit(doc_->settings->autoRBW ? 1 : 0);
  vbwAutoButton->SetLit(doc_->settings->autoVBW ? 1 : 0);
  // Native is lit for any RBW type other than qmNonNativeRbw.
  nativeButton->SetLit(doc_->settings->Snapshot().RBWType != qmNonNativeRbw ? 1 : 0);
}

void CControl::RefreshSpurReject() {
  if (!doc_) return;
  spurRejectButton->SetLit(doc_->settings->Snapshot().SpurReject ? 1 : 0);
}
