#pragma once

#include <QDialog>

#include <memory>

namespace Ui {
class AboutWindow;
}

/// The program's information: version, maker, how to reach support.
class AboutWindow final : public QDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AboutWindow)

public:
    explicit AboutWindow(QWidget* parent = nullptr);
    ~AboutWindow() override;

private slots:
    void OnSupportButtonPressed();

private:
    std::unique_ptr<Ui::AboutWindow> m_ui;
};
