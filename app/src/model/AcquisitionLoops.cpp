// The analysis loops of the acquisition thread. Until they measure, each returns at once and the
// thread ends after opening the device.

#include "model/CQM40AppDoc.h"

int CQM40AppDoc::SweptLoop() {
  return 0;
}
int CQM40AppDoc::RealTimeLoop() {
  return 0;
}
int CQM40AppDoc::PlaybackLoop() {
  return 0;
}
int CQM40AppDoc::ZeroSpanLoop() {
  return 0;
}
int CQM40AppDoc::TimeGateLoop() {
  return 0;
}
