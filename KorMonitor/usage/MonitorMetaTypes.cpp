#include "KorMonitor/usage/MonitorMetaTypes.h"

#include "KorMonitor/history/HistoryFile.h"
#include "KorMonitor/history/ReportRow.h"
#include "KorMonitor/records/CAgentVisibleInfo.h"

#include <QMetaType>
#include <QVector>

#include <memory>

void RegisterMonitorMetaTypes()
{
    // The usage history's report, from its thread (UsageRecorder::ReportReady).
    qRegisterMetaType<QVector<ReportRow>>();
    qRegisterMetaType<QVector<HistoryManager>>();
    // A Manager the user binds (AgentsTable::BoundingAgent, MainWindow::BoundingAgent).
    qRegisterMetaType<std::shared_ptr<CAgentVisibleInfo>>();
}
