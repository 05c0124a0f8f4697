/*
 * Builds the Audio Player dialog and links it to an AudioPlayerLoop, which demodulates and plays
 * on its own thread. The constructor lays out the widgets in dialog units, fills them through
 * OnInitDialog and creates the loop. showEvent opens the sound output and starts the loop;
 * EndAudio stops the loop and closes the output, and is called from reject or the destructor.
 * Values go to the loop through ReadValues and Submit, and come back only through the queued
 * callback that rewrites centre_ and the fields. started_ pairs each start with a single stop.
 */
#include "ui/dialogs/AudioDlg.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QPushButton>
#include <QShowEvent>

#include "model/audio/AudioOutput.h"
#include "model/base/DeviceApi.h"
#include "model/base/UserMessage.h"
#include "model/settings/SweepSettings.h"
#include "ui/widgets/DialogLook.h"

namespace {

// Sets the geometry and appends each name in array order, passing an explicit length because a
// string_view need not end in a null. It returns the same combo, so creating, filling and
// assigning fit in one expression.
template <size_t N>
QComboBox* List(QComboBox* combo, QRect geometry, const std::array<std::string_view, N>& names) {
  combo->setGeometry(geometry);
  for (std::string_view name : names)
    combo->addItem(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())));
  return combo;
}

QLabel* Label(QWidget* parent, const char* text, QRect geometry) {
  auto* label = new QLabel(text, parent);
  label->setGeometry(geometry);
  return label;
}

// The two Text overloads convert between std::string and QString in each direction, so the calls
// read alike both ways.
QString Text(const std::string& text) {
  return QString::fromStdString(text);
}

std::string Text(const QString& text) {
  return text.toStdString();
}

}  // namespace

AudioDlg::AudioDlg(DeviceApi& api, int device, AudioSettings& settings, double centre, AudioOutput& output,
                   QWidget* parent)
    : QDialog(parent), api_(api), device_(device), settings_(settings), centre_(centre), output_(output) {
  setObjectName("331");
  setWindowTitle("Audio Player");
  setModal(true);
  setFixedSize(FromDialogUnits(0, 0, 337, 126).size());

  auto* frequencyGroup = new QGroupBox("Frequency", this);
  frequencyGroup->setGeometry(FromDialogUnits(7, 7, 160, 80));
  struct Tuning {
    int id;
    const char* text;
    int x;
    AudioPlayerLoop::Button button;
  };
  // Each tuning button carries its object name, its x in dialog units and the loop button it
  // drives. All four share y 22 and the size 34 by 14.
  constexpr Tuning kTuning[] = {{1068, "- 1 kHz", 14, AudioPlayerLoop::Minus1kHz},
                                {1067, "- 20 Hz", 52, AudioPlayerLoop::Minus20Hz},
                                {1065, "+ 20 Hz", 90, AudioPlayerLoop::Plus20Hz},
                                {1066, "+ 1 kHz", 128, AudioPlayerLoop::Plus1kHz}};
  for (const Tuning& t : kTuning) {
    auto* button = new QPushButton(t.text, this);
    button->setObjectName(QString::number(t.id));
    button->setGeometry(FromDialogUnits(t.x, 22, 34, 14));
    button->setAutoDefault(false);
    const int index = t.button;
    // Press and release are sent as two separate calls, so the loop can act for as long as the
    // button is held; the check skips the call when there is no loop.
    connect(button, &QPushButton::pressed, this, [this, index] {
      if (loop_) loop_->SetButton(index, true);
    });
    connect(button, &QPushButton::released, this, [this, index] {
      if (loop_) loop_->SetButton(index, false);
    });
  }
  frequency_ = new QLineEdit(this);
  frequency_->setObjectName("1069");
  frequency_->setGeometry(FromDialogUnits(40, 48, 80, 13));
  Label(this, "kHz", FromDialogUnits(124, 50, 20, 9));

  Label(this, "Mode", FromDialogUnits(14, 98, 30, 9));
  mode_ = List(new QComboBox(this), FromDialogUnits(46, 96, 60, 14), kAudioModeNames);
  mode_->setObjectName("1070");

  auto* bandwidthGroup = new QGroupBox("Bandwidth", this);
  bandwidthGroup->setGeometry(FromDialogUnits(175, 7, 155, 92));
  // EditCombo takes its numeric object name in its constructor, while the plain widgets set theirs
  // afterwards.
  ifBandwidth_ = List(new EditCombo(1071, this), FromDialogUnits(244, 20, 56, 14), kIfBandwidthChoices);
  lowPass_ = List(new EditCombo(1073, this), FromDialogUnits(244, 38, 56, 14), kLowPassChoices);
  highPass_ = List(new EditCombo(1074, this), FromDialogUnits(244, 56, 56, 14), kHighPassChoices);
  deemphasis_ = new QLineEdit(this);
  deemphasis_->setObjectName("1075");
  deemphasis_->setGeometry(FromDialogUnits(244, 74, 56, 13));
  Label(this, "IF Bandwidth", FromDialogUnits(180, 22, 63, 9));
  Label(this, "Low Pass Freq", FromDialogUnits(180, 40, 63, 9));
  Label(this, "High Pass Freq", FromDialogUnits(180, 58, 63, 9));
  Label(this, "De-emphasis", FromDialogUnits(180, 76, 63, 9));
  Label(this, "(kHz)", FromDialogUnits(303, 22, 25, 9));
  Label(this, "(kHz)", FromDialogUnits(303, 40, 25, 9));
  Label(this, "(Hz)", FromDialogUnits(303, 58, 25, 9));
  Label(this, "(us)", FromDialogUnits(303, 76, 25, 9));

  auto* update = new QPushButton("Update", this);
  update->setObjectName("1");
  update->setGeometry(FromDialogUnits(225, 105, 50, 14));
  // Enter triggers Update, which runs accept and leaves the dialog open. Cancel and the tuning
  // buttons are kept from becoming default, so Enter never triggers them.
  update->setDefault(true);
  connect(update, &QPushButton::clicked, this, &AudioDlg::accept);
  auto* cancel = new QPushButton("Cancel", this);
  cancel->setObjectName("2");
  cancel->setGeometry(FromDialogUnits(280, 105, 50, 14));
  cancel->setAutoDefault(false);
  connect(cancel, &QPushButton::clicked, this, &AudioDlg::reject);

  // The connections below use activated, which Qt emits only for a user's choice, so setting list
  // positions during initialisation submits nothing to the loop.
  OnInitDialog();

  connect(mode_, &QComboBox::activated, this, &AudioDlg::OnSelchangeMode);
  // A choice in any of the three bandwidth lists applies every field at once, the same as Update.
  for (QComboBox* list : {ifBandwidth_, lowPass_, highPass_})
    connect(list, &QComboBox::activated, this, &AudioDlg::accept);
  FinishDialogLook(this);
}

// Stops the audio when the dialog is destroyed without Cancel; if reject already ended it,
// started_ makes this call do nothing.
AudioDlg::~AudioDlg() {
  EndAudio();
}

void AudioDlg::OnInitDialog() {
  // The stored mode goes through ClampAudioMode and is written back into the document's settings
  // before it becomes the list index.
  settings_.mode = ClampAudioMode(settings_.mode);
  mode_->setCurrentIndex(settings_.mode);
  ShowValues();
  int type = qmDeviceQM40;
  // If the device query fails, the type falls back to the value it started with, so FmaxOf always
  // gets a type and the loop gets an upper frequency.
  if (api_.GetDeviceType(device_, &type) != qmNoError) type = qmDeviceQM40;
  const double fmax = FmaxOf(type);
  // The loop starts from the current settings, the current centre and the range kFmin to fmax;
  // later edits reach it only through Submit.
  loop_ = std::make_unique<AudioPlayerLoop>(api_, device_, output_, AudioRequest{settings_, centre_}, kFmin,
                                            fmax);
}

void AudioDlg::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // showEvent runs on every show, so started_ keeps the output from being opened and the loop from
  // being started a second time.
  if (started_) return;
  started_ = true;
  if (!output_.Open()) FatalError("Error opening sound card");
  // Called on the audio thread, which ends before the dialog does; the text is written on the GUI
  // thread.
  loop_->Start([this](double centre) {
    // The field is rewritten along with centre_, so a later Update reads back the centre the
    // buttons reached and not the one last typed.
    QMetaObject::invokeMethod(
        this,
        [this, centre] {
          centre_ = centre;
          ShowValues();
        },
        Qt::QueuedConnection);
  });
}

void AudioDlg::ShowValues() {
  // FormatAudioTexts turns the settings and centre into the five strings shown; ReadValues sends
  // the same five strings back through ReadAudioTexts.
  const AudioTexts texts = FormatAudioTexts({settings_, centre_});
  frequency_->setText(Text(texts.centre));
  deemphasis_->setText(Text(texts.deemphasis));
  // The fields show the start of their numbers, as an edit control does.
  for (auto [list, text] : {std::pair{ifBandwidth_, &texts.ifBandwidth}, std::pair{lowPass_, &texts.lowPass},
                            std::pair{highPass_, &texts.highPass}}) {
    list->setEditText(Text(*text));
    list->lineEdit()->setCursorPosition(0);
  }
  frequency_->setCursorPosition(0);
  deemphasis_->setCursorPosition(0);
}

void AudioDlg::ReadValues() {
  AudioTexts texts;
  texts.centre = Text(frequency_->text());
  texts.deemphasis = Text(deemphasis_->text());
  texts.ifBandwidth = Text(ifBandwidth_->currentText());
  texts.lowPass = Text(lowPass_->currentText());
  texts.highPass = Text(highPass_->currentText());
  // ReadAudioTexts gets the current values along with the texts; its result replaces settings_,
  // which is the document's own, and centre_.
  const AudioRequest read = ReadAudioTexts(texts, {settings_, centre_});
  settings_ = read.settings;
  centre_ = read.centre;
}

void AudioDlg::Submit() {
  ReadValues();
  // The fields are always written into the document's settings first, even when no loop exists.
  if (loop_) loop_->Submit({settings_, centre_});
}

void AudioDlg::OnSelchangeMode(int index) {
  // A negative index changes nothing, and the mode stays as it was.
  if (index < 0) return;
  settings_.mode = index;
  Submit();
}

void AudioDlg::accept() {
  // QDialog::accept is not called, so Update and Enter keep the dialog open and the audio running.
  Submit();
}

void AudioDlg::reject() {
  // The audio ends before the dialog closes; EndAudio does nothing if it never started.
  EndAudio();
  QDialog::reject();
}

void AudioDlg::EndAudio() {
  if (!started_) return;
  started_ = false;
  // The loop stops before the output that its thread plays on is closed.
  loop_->Stop();
  output_.Close();
}
