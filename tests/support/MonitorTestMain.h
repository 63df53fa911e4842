#pragma once

#include "KorMonitor/usage/MonitorMetaTypes.h"
#include "common/ApplicationNames.h"

#include <QApplication>
#include <QTest>

/// The main function of a widget test of KorMonitor: the application carries KorMonitor's
/// names, from which its window-layout settings and message-box titles follow.
#define KOR_MONITOR_TEST_MAIN(TestClass)                                                                               \
    int main(int argc, char** argv)                                                                                    \
    {                                                                                                                  \
        QApplication app(argc, argv);                                                                                  \
        NameApplication(KorvanProgram::Monitor);                                                                       \
        RegisterMonitorMetaTypes();                                                                                    \
        TestClass test;                                                                                                \
        return QTest::qExec(&test, argc, argv);                                                                        \
    }
