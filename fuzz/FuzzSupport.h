#pragma once

#include <QGuiApplication>
#include <cstdlib>

// The readers look fonts up, which needs a GUI application; one offscreen instance serves every
// input.
inline void startFuzzApplication()
{
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "fuzz";
    static char* argv[] = {name, nullptr};
    static QGuiApplication* app = new QGuiApplication(argc, argv);
    (void)app;
}
