#pragma once

#include "common/ManagerSettings.h"
#include "KorControl/ServiceState.h"

#include <QDialog>

#include <memory>

namespace Ui {
class KorControlDlg;
}

/// KorControl's only window: the service state with the start, stop and restart buttons, and the
/// Manager's network settings. It keeps two records: what the controls show (edited) and its copy
/// of the saved settings; Apply is enabled exactly while they differ.
/// "Contorl" is how the design spells the class everywhere: not a typo to correct.
class KorContorlDlg final : public QDialog {
    Q_OBJECT

public:
    /// Shows `settings` as both edited and saved; the geometry is restored from the user's settings.
    explicit KorContorlDlg(const ManagerSettings& settings, QWidget* parent = nullptr);
    ~KorContorlDlg() override;

    const ManagerSettings& EditedSettings() const;
    /// The settings just saved: Apply is disabled unless the controls show something else.
    void SetSettings(const ManagerSettings& settings);
    /// Shows the service state; `busy` while an operation runs.
    void SetState(ServiceState state, bool busy);
    void ShowRunningSettingsEqual(bool equal);

signals:
    void StartManagerPressed();
    void StopManagerPressed();
    void RestartManagerPressed();
    void ApplyPressed();
    void OkPressed();

public slots:
    /// Cancel and the close button: asks before dropping edits that were not applied.
    void reject() override;
    void accept() override;
    void OnOkPressed();
    void OnDefaultsPressed();
    void OnControlManagerPressed();
    void OnHelpPressed();
    void OnGroupBoxClicked(bool checked);
    void OnPortChanged(int port);
    void OnUseWindowsIdClicked(bool checked);

private:
    void ShowSettings();
    void UpdateApply();
    void SaveGeometry();

    std::unique_ptr<Ui::KorControlDlg> m_ui;
    ManagerSettings m_edited;
    ManagerSettings m_saved;
};
