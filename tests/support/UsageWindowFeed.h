#pragma once

#include "KorMonitor/ui/UsageWindow.h"
#include "KorMonitor/usage/UsageRecorder.h"

#include <QObject>

#include <memory>

/// Connects a usage window to a recorder as KorMonitor's controller does: the window's
/// requests go to the recorder, and the recorder's answers, new samples and state come back
/// to the window. For tests and programs that show the window without the controller; the
/// connections end with either object.
inline void FeedUsageWindow(UsageWindow* window, UsageRecorder* recorder)
{
    const auto request = std::make_shared<int>(0); // the recorder's number of the window's report
    const auto showState
        = [window, recorder] { window->ShowHistoryState(recorder->KeptDays(), recorder->LastError()); };
    QObject::connect(window, &UsageWindow::ReportRequested, recorder,
        [recorder, request](const ReportQuery& query) { *request = recorder->RequestReport(query); });
    QObject::connect(recorder, &UsageRecorder::ReportReady, window,
        [window, request](int number, const QVector<ReportRow>& rows, const QVector<HistoryManager>& managers) {
            if (number == *request)
                window->ShowReport(rows, managers);
        });
    QObject::connect(window, &UsageWindow::KeptDaysRequested, recorder, [recorder, showState](int days) {
        recorder->SetKeptDays(days);
        showState();
    });
    QObject::connect(recorder, &UsageRecorder::SamplesWritten, window, &UsageWindow::OnSamplesWritten);
    QObject::connect(recorder, &UsageRecorder::Opened, window, showState);
    QObject::connect(recorder, &UsageRecorder::Failed, window, showState);
    showState();
}
