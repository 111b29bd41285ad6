#pragma once

#include <QFrame>

// One of the two clickable rating panels of the feedback window. It shows the
// rating only through its colours and bevel and never takes the keyboard focus.
class RatingPanel : public QFrame {
    Q_OBJECT
public:
    explicit RatingPanel(QWidget* parent = nullptr);

    bool isSelected() const { return m_selected; }
    void setSelected(bool selected);

signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void applyLook();

    bool m_selected = false;
    bool m_pressed = false;
};
