/*
 * Sends help topics, from F1 or a direct call, to a replaceable opener kept in one static function
 * object, or to the help viewer while that object is empty.
 */
#include "KorMonitor/ui/HelpKey.h"

#include "common/OpenHelpTopic.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QShortcut>
#include <QWidget>

namespace {

HelpOpener& Opener()
{
    static HelpOpener opener;
    return opener;
}

} // namespace

void ShowHelp(QWidget* window, const QString& topic)
{
    QWidget* owner = window->window();
    // window() climbs to the top-level widget, so a topic asked for from a child is still owned by
    // its whole window.
    const bool opened = Opener() ? Opener()(topic, owner) : OpenHelpTopic(topic, quintptr(owner->winId()));
    if (!opened)
        QMessageBox::warning(
            owner, QCoreApplication::applicationName(), QStringLiteral("Не удалось запустить справку."));
}

void InstallHelpKey(QWidget* window, const QString& topic)
{
    auto* key = new QShortcut(QKeySequence(Qt::Key_F1), window);
    key->setContext(Qt::WindowShortcut);
    QObject::connect(key, &QShortcut::activated, window, [window, topic] { ShowHelp(window, topic); });
}

void SetHelpOpener(HelpOpener opener)
{
    Opener() = std::move(opener);
}
