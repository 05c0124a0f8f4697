#pragma once

#include <QString>

// True when an X server is there (xvfb-run); the program tests need one.
bool HaveDisplay();
// The scratch home of this test run (settings, folders, logs).
const QString& ScratchHome();
