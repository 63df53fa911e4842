#include "KorMonitor/ui/AboutWindow.h"

#include "generated/KorVersion.h"
#include "KorMonitor/ui/HelpKey.h"
#include "ui_AboutWindow.h"

#include <QCoreApplication>
#include <QIcon>
#include <QMessageBox>

namespace {

QString AboutText()
{
    // %1 is the one placeholder and is filled from KOR_VERSION_TEXT, which has to be a string
    // literal for QStringLiteral; another %1 put into this text would be replaced by the version
    // too.
    return QStringLiteral("<p align=\"center\">Версия %1<br><br>"
                          "© ООО «Квенмарк», 2015<br>"
                          "Все права защищены.<br><br>"
                          "<a href=\"https://www.quenmark.ru\">www.quenmark.ru</a><br><br>"
                          "<b>Служба технической поддержки</b><br>"
                          "<a href=\"mailto:support@quenmark.ru\">support@quenmark.ru</a><br>"
                          "+7 (495) 150-32-44<br>"
                          "8 (800) 350-32-44 (звонок по России бесплатный)</p>"
                          "<br><p align=\"center\" style=\"font-size: 8pt;\">"
                          "Эта программа защищена законодательством об авторском праве. "
                          "Незаконное воспроизведение или распространение программы или любой её части "
                          "преследуется в соответствии с законом.</p>")
        .arg(QStringLiteral(KOR_VERSION_TEXT));
}

} // namespace

AboutWindow::AboutWindow(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
    , m_ui(std::make_unique<Ui::AboutWindow>())
{
    m_ui->setupUi(this);
    setFixedSize(475, 460);
    m_ui->m_pictureLabel->setPixmap(QIcon(QStringLiteral(":/res/KorMonitor.ico")).pixmap(48, 48));
    m_ui->m_mainBrowser->setAlignment(Qt::AlignCenter);
    m_ui->m_mainBrowser->setHtml(AboutText());
    // The signal is pressed, not clicked, so the help opens at mouse down, before the button is
    // released.
    connect(m_ui->m_supportButton, &QPushButton::pressed, this, &AboutWindow::OnSupportButtonPressed);
    InstallHelpKey(this, QStringLiteral("kormonitor.htm#about"));
}

// The header only declares Ui::AboutWindow, and unique_ptr needs the complete type to delete it,
// so the destructor has to be defined here.
AboutWindow::~AboutWindow() = default;

void AboutWindow::OnSupportButtonPressed()
{
    ShowHelp(this, QStringLiteral("support.htm"));
}
