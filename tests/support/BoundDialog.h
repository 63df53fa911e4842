#pragma once

#include "tests/support/FindChild.h"
#include "tests/support/ModalBoxAnswerer.h"

#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

// The bound-Manager dialog as a user fills it, through its widgets' object names.

/// Types the entry into the open dialog; its OK button is left for the caller.
inline void FillBoundDialog(QWidget* dialog, const QString& name, const QString& address, quint16 port)
{
    Child<QLineEdit>(dialog, "m_visibleNameLine")->setText(name);
    Child<QLineEdit>(dialog, "m_addressLine")->setText(address);
    Child<QSpinBox>(dialog, "m_portSpinBox")->setValue(port);
}

/// Presses the open dialog's OK button with the mouse.
inline void AcceptBoundDialog(QWidget* dialog)
{
    QTest::mouseClick(Child<QPushButton>(dialog, "m_okButton"), Qt::LeftButton);
}

/// For a ModalBoxAnswerer: fills the next dialog with the entry and presses OK.
///
///     ModalBoxAnswerer dialog(FillAndAcceptBoundDialog(name, address, port));
///     emit window->AddingBoundAgent();   // returns once the dialog is closed
inline ModalBoxAnswerer::Inspector FillAndAcceptBoundDialog(const QString& name, const QString& address, quint16 port)
{
    return [=](QWidget* dialog) {
        FillBoundDialog(dialog, name, address, port);
        AcceptBoundDialog(dialog);
    };
}
