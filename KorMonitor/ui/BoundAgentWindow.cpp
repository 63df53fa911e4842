#include "KorMonitor/ui/BoundAgentWindow.h"

#include "KorMonitor/ui/HelpKey.h"
#include "ui_BoundAgentWindow.h"

#include <QCoreApplication>
#include <QMessageBox>

BoundAgentWindow::BoundAgentWindow(const QVector<CBoundAgentRecord>& conflicts, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
    , m_ui(std::make_unique<Ui::BoundAgentWindow>())
    , m_conflicts(conflicts)
{
    m_ui->setupUi(this);
    setFixedSize(320, 150);
    connect(m_ui->m_okButton, &QPushButton::pressed, this, &BoundAgentWindow::OnOkButtonPressed);
    connect(m_ui->m_cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    InstallHelpKey(this, QStringLiteral("kormonitor.htm#boundwindow"));
}

BoundAgentWindow::~BoundAgentWindow() = default;

void BoundAgentWindow::Fill(const CBoundAgentRecord& entry)
{
    m_initial = entry;
    // An entry without a name shows its address here, and keeps it as its name if accepted.
    m_ui->m_visibleNameLine->setText(entry.GetVisibleName());
    m_ui->m_addressLine->setText(entry.GetAddress());
    if (entry.GetPort() != 0)
        m_ui->m_portSpinBox->setValue(entry.GetPort());
}

void BoundAgentWindow::OnOkButtonPressed()
{
    const CBoundAgentRecord entry(
        m_ui->m_addressLine->text().trimmed(), EnteredPort(), m_ui->m_visibleNameLine->text().trimmed());
    if (!CBoundAgentRecord::IsValidAddress(entry.GetAddress())) {
        Warn(QStringLiteral("Некорректный адрес Менеджера."));
        return;
    }
    if (entry.GetPort() == 0) {
        Warn(QStringLiteral("Номер порта должен лежать в диапазоне от 1 до 65535."));
        return;
    }
    // The stored list separates its fields with commas: such a name would come back cut.
    if (!CBoundAgentRecord::IsStorableName(entry.GetName())) {
        Warn(QStringLiteral("Отображаемое имя не может содержать запятую и управляющие символы."));
        return;
    }
    // Confirming an entry unchanged never clashes with the list it came from.
    if (entry != m_initial) {
        if (entry.HasNameConflictRange(m_conflicts.cbegin(), m_conflicts.cend())) {
            Warn(QStringLiteral("Закреплённый Менеджер с такими именем уже есть в списке."));
            return;
        }
        if (entry.HasAddressConflictRange(m_conflicts.cbegin(), m_conflicts.cend())) {
            Warn(QStringLiteral("Закреплённый Менеджер с таким адресом уже есть в списке."));
            return;
        }
    }
    m_result = entry;
    accept();
}

quint16 BoundAgentWindow::EnteredPort() const
{
    // The text as the user left it: an emptied or out-of-range field is no port at all.
    bool ok = false;
    const uint port = m_ui->m_portSpinBox->locale().toUInt(m_ui->m_portSpinBox->cleanText(), &ok);
    return ok && port <= 65535 ? quint16(port) : 0;
}

void BoundAgentWindow::Warn(const QString& text)
{
    QMessageBox::warning(this, QCoreApplication::applicationName(), text);
}
