#pragma once

#include "KorMonitor/records/CBoundAgentRecord.h"

#include <QDialog>
#include <QVector>

#include <memory>

namespace Ui {
class BoundAgentWindow;
}

/// Enters a new bound Manager or edits one (display name, address, port). Refuses a
/// malformed entry, or one whose display name or address and port another bound Manager
/// already has.
class BoundAgentWindow final : public QDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(BoundAgentWindow)

public:
    /// `conflicts`: the other bound Managers (for an edit, without the entry being edited).
    explicit BoundAgentWindow(const QVector<CBoundAgentRecord>& conflicts, QWidget* parent = nullptr);
    ~BoundAgentWindow() override;

    /// Shows `entry` for editing; accepting it unchanged skips the conflict checks.
    void Fill(const CBoundAgentRecord& entry);
    /// The entry entered; meaningful once the dialog has been accepted.
    CBoundAgentRecord GetResult() const { return m_result; }

public slots:
    void OnOkButtonPressed();

private:
    quint16 EnteredPort() const;
    void Warn(const QString& text);

    std::unique_ptr<Ui::BoundAgentWindow> m_ui;
    // A copy: the caller's list may be a temporary.
    const QVector<CBoundAgentRecord> m_conflicts;
    CBoundAgentRecord m_initial;
    CBoundAgentRecord m_result;
};
