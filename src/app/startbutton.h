#pragma once

#include <QPushButton>

// A push button whose icon sits a fixed distance from its left edge while
// the caption stays centred.
class StartButton : public QPushButton {
    Q_OBJECT
public:
    explicit StartButton(const QString& text, QWidget* parent = nullptr);
    void setIconLeft(int pixels) { m_iconLeft = pixels; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_iconLeft = 5;
};
