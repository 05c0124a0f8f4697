#include "ui/audio/QtAudioOutput.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QMediaDevices>
#include <cstring>

QtAudioOutput::QtAudioOutput() = default;

QtAudioOutput::~QtAudioOutput() {
  Close();
}

qint64 QtAudioOutput::Source::readData(char* data, qint64 maxSize) {
  // Whole samples only.
  const int wanted = static_cast<int>(std::min<qint64>(maxSize, AudioBufferQueue::kBufferBytes)) & ~1;
  // Silence while nothing is queued: a pull source that answers nothing idles the sink for good.
  const int n = queue_.Read(data, wanted);
  if (n < wanted) {
    std::memset(data + n, 0, static_cast<std::size_t>(wanted - n));
    ++underruns;
  }
  return wanted;
}

bool QtAudioOutput::Open() {
  Close();
  const QAudioDevice device = QMediaDevices::defaultAudioOutput();
  if (device.isNull()) return false;
  QAudioFormat format;
  format.setSampleRate(kAudioSampleRate);
  format.setChannelCount(1);
  format.setSampleFormat(QAudioFormat::Int16);
  if (!device.isFormatSupported(format)) return false;
  queue_.Clear();
  sink_ = std::make_unique<QAudioSink>(device, format);
  // Two blocks in the sound system beside the 20 of the queue: short enough that a tuning step is
  // heard soon.
  sink_->setBufferSize(2 * AudioBufferQueue::kBufferBytes);
  source_ = std::make_unique<Source>(queue_);
  source_->open(QIODevice::ReadOnly);
  sink_->start(source_.get());
  if (sink_->error() != QAudio::NoError) {
    Close();
    return false;
  }
  return true;
}

bool QtAudioOutput::Queue(const int16_t* pcm, std::chrono::milliseconds wait) {
  return queue_.Push(pcm, wait);
}

void QtAudioOutput::Close() {
  if (sink_) sink_->stop();
  sink_.reset();
  source_.reset();
  queue_.Clear();
}
