#pragma once

#include <QLineEdit>

// The font size box: takes any text while the user types. Read as a whole
// decimal number, anything else counting as 1; when it loses the focus a
// number below 1 becomes 1 and one above 9999 becomes 9999, while a text
// that is no number stays as typed.
class FontSizeBox : public QLineEdit {
    Q_OBJECT
public:
    explicit FontSizeBox(QWidget* parent = nullptr);

protected:
    void focusOutEvent(QFocusEvent* event) override;
};
