#pragma once

#include "KorMonitor/records/CBoundAgentRecord.h"
#include "KorMonitor/settings/SearchSettings.h"
#include "KorMonitor/settings/SettingsStore.h"

#include <QDialog>
#include <QVector>

#include <memory>

namespace Ui {
class SettingsWindow;
}

/// Edits the search switches and ports, client name resolution and the bound Managers on a
/// working copy. The copy counts as changed only while it differs from the applied store
/// (store equality), never because a control was touched; the owner takes the copy when
/// `ApplyPressed` is emitted and reloads the applied store afterwards.
class SettingsWindow final : public QDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SettingsWindow)

public:
    explicit SettingsWindow(QWidget* parent = nullptr);
    ~SettingsWindow() override;

    /// Starts from `store` (it becomes the applied store and the working copy), opens the
    /// bound-Manager tab when `startWithBound` is true, and runs the dialog modally.
    void Show(const SettingsStore& store, bool startWithBound);
    /// The working settings and bound list.
    const SettingsStore& GetStore() const { return m_workingStore; }
    /// Makes `store` the applied store (after the owner has applied the working copy).
    void Reload(const SettingsStore& store);
    /// Shows, below the passive search box, that its port was taken and the search is off
    /// for now, so that a ticked box does not mislead.
    void SetPassivePortTaken(bool taken);

signals:
    /// The user applied a changed configuration.
    void ApplyPressed();

public slots:
    /// Closes at once when nothing is changed, otherwise only if the user confirms.
    void reject() override;

    void OnTabChanged(int index);
    void OnDefaultsButtonPressed();
    void OnOkButtonPressed();
    void OnApplyButtonPressed();
    void OnPassiveChecked(bool checked);
    void OnActiveChecked(bool checked);
    void OnDnsSearchChecked(bool checked);
    void OnResolveChecked(bool checked);
    void OnPassivePortChanged(QString text);
    void OnActivePortChanged(QString text);
    void OnAgentSelectionChanged();
    void OnAddAgentPressed();
    void OnEditAgentPressed();
    void OnDeleteAgentPressed();

protected:
    /// Enter and Delete in the bound list.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void SetControls(const SearchSettings& settings);
    void FillTable();
    void SelectRow(int row);
    /// The selected row when exactly one is selected, else -1.
    int SelectedRow() const;
    bool IsChanged() const;
    void UpdateButtons();

    std::unique_ptr<Ui::SettingsWindow> m_ui;
    SettingsStore m_appliedStore;
    SearchSettings m_settings;
    QVector<CBoundAgentRecord> m_agents;
    // m_settings and m_agents as a store, brought up to date by every button update.
    SettingsStore m_workingStore;
};
