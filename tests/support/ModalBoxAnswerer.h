#pragma once

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <functional>

/// Answers the next modal window a test opens: waits for it to become the active modal
/// widget, records what it showed, and presses the asked button (a QMessageBox) or
/// rejects it (any other dialog, after an optional look at its widgets). Going out of
/// scope closes the window it took if still open, and any message box, so that a failed
/// check never leaves a test waiting in exec().
///
///     ModalBoxAnswerer answer(QMessageBox::Ok);
///     action->trigger();               // opens the box and returns once it is answered
///     QVERIFY(answer.Seen());
///     QCOMPARE(answer.Text(), ...);
class ModalBoxAnswerer final : public QObject {
    Q_OBJECT

public:
    using Inspector = std::function<void(QWidget*)>;

    explicit ModalBoxAnswerer(QMessageBox::StandardButton answer, int timeoutMs = 10000);
    /// For a dialog that is not a message box: `inspect` looks at it (and may fill it in
    /// and press its OK button); a dialog still open afterwards is rejected.
    explicit ModalBoxAnswerer(Inspector inspect, int timeoutMs = 10000);
    ~ModalBoxAnswerer() override;

    bool Seen() const { return m_seen; }
    /// False when the box lacked the asked button (it was then closed by Escape).
    bool Answered() const { return m_answered; }
    QString Title() const { return m_title; }
    QString Text() const { return m_text; }
    QMessageBox::Icon Icon() const { return m_icon; }
    /// The box's button texts, left to right as the box lists them.
    QStringList ButtonTexts() const { return m_buttonTexts; }
    /// The object name of the modal window seen.
    QString ObjectName() const { return m_objectName; }
    /// Texts of message boxes that the dialog opened while the inspector ran (closed unanswered).
    QStringList NestedTexts() const { return m_nestedTexts; }

private:
    void Poll();
    void Handle(QWidget* modal);

    QMessageBox::StandardButton m_answer = QMessageBox::NoButton;
    Inspector m_inspect;
    QTimer m_timer;
    int m_pollsLeft;
    QPointer<QWidget> m_modal;
    bool m_seen = false;
    bool m_answered = false;
    QString m_title;
    QString m_text;
    QMessageBox::Icon m_icon = QMessageBox::NoIcon;
    QStringList m_buttonTexts;
    QString m_objectName;
    QStringList m_nestedTexts;
};
