#include "tests/support/ModalBoxAnswerer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>

namespace {
constexpr int kPollMs = 10;
}

ModalBoxAnswerer::ModalBoxAnswerer(QMessageBox::StandardButton answer, int timeoutMs)
    : m_answer(answer)
    , m_pollsLeft(timeoutMs / kPollMs + 1)
{
    connect(&m_timer, &QTimer::timeout, this, &ModalBoxAnswerer::Poll);
    m_timer.start(kPollMs);
}

ModalBoxAnswerer::ModalBoxAnswerer(Inspector inspect, int timeoutMs)
    : m_inspect(std::move(inspect))
    , m_pollsLeft(timeoutMs / kPollMs + 1)
{
    connect(&m_timer, &QTimer::timeout, this, &ModalBoxAnswerer::Poll);
    m_timer.start(kPollMs);
}

ModalBoxAnswerer::~ModalBoxAnswerer()
{
    m_timer.stop();
    // What is still open would keep an exec() of the test waiting: the window this answerer
    // took, and any message box. Other dialogs (the one under test, say) are left alone:
    // closing them may ask a question of its own.
    if (m_modal && m_modal->isVisible()) {
        if (auto* dialog = qobject_cast<QDialog*>(m_modal.data()))
            dialog->reject();
        else
            m_modal->close();
    }
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(widget); box != nullptr && box->isVisible())
            box->reject();
    }
}

void ModalBoxAnswerer::Poll()
{
    if (--m_pollsLeft < 0) {
        m_timer.stop();
        return;
    }
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr || !modal->isVisible())
        return;
    m_timer.stop();
    Handle(modal);
}

void ModalBoxAnswerer::Handle(QWidget* modal)
{
    m_seen = true;
    m_modal = modal;
    m_title = modal->windowTitle();
    m_objectName = modal->objectName();

    auto* box = qobject_cast<QMessageBox*>(modal);
    if (box == nullptr) {
        if (m_inspect) {
            // A message box the dialog opens meanwhile (a warning after its OK button, say)
            // would wait for ever inside the inspector: unless an answerer of the inspector's
            // own takes it first, it is recorded and closed after a while.
            QTimer nested;
            connect(&nested, &QTimer::timeout, this, [this] {
                for (QWidget* widget : QApplication::topLevelWidgets()) {
                    auto* inner = qobject_cast<QMessageBox*>(widget);
                    if (inner != nullptr && inner->isVisible()) {
                        m_nestedTexts.append(inner->text());
                        inner->reject();
                    }
                }
            });
            nested.start(1000);
            m_inspect(modal);
        }
        m_answered = true;
        // The inspector may have closed it already (pressing its OK button, say).
        if (!modal->isVisible())
            return;
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->reject();
        else
            modal->close();
        return;
    }

    m_text = box->text();
    m_icon = box->icon();
    for (QAbstractButton* button : box->buttons())
        m_buttonTexts.append(button->text());
    if (m_inspect)
        m_inspect(box);

    QAbstractButton* button = box->button(m_answer);
    if (button != nullptr) {
        m_answered = true;
        button->click();
    } else {
        box->reject();
    }
}
