#pragma once
// The sound system's default output through Qt Multimedia. The sink pulls the queued blocks on the
// thread that opened it (the GUI thread); the audio thread only fills the queue.

#include <QIODevice>
#include <atomic>
#include <memory>

#include "model/audio/AudioOutput.h"

class QAudioSink;

class QtAudioOutput : public AudioOutput {
 public:
  QtAudioOutput();
  ~QtAudioOutput() override;

  bool Open() override;
  bool Queue(const int16_t* pcm, std::chrono::milliseconds wait) override;
  void Close() override;

  // What waits to be played, in bytes (16-bit samples).
  int QueuedBytes() const { return queue_.QueuedBytes(); }
  // Queued blocks the sound system has taken in full.
  long BlocksPlayed() const { return queue_.BuffersOut(); }
  // The times the sound system asked for more than was queued and was given silence for the rest: a
  // gap in the sound.
  long Underruns() const { return source_ ? source_->underruns.load() : 0; }

 private:
  // The sink's source: the queued samples, then silence while the queue is empty, so that the sink
  // keeps running through a gap in the stream.
  class Source : public QIODevice {
   public:
    explicit Source(AudioBufferQueue& queue) : queue_(queue) {}
    std::atomic<long> underruns{0};
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override {
      return AudioBufferQueue::kBufferBytes + QIODevice::bytesAvailable();
    }

   protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char*, qint64) override { return -1; }

   private:
    AudioBufferQueue& queue_;
  };

  AudioBufferQueue queue_;
  std::unique_ptr<Source> source_;
  std::unique_ptr<QAudioSink> sink_;
};
