#include "fontsizebox.h"

#include "watermark/watermarkoptions.h"

FontSizeBox::FontSizeBox(QWidget* parent) : QLineEdit(parent) {}

void FontSizeBox::focusOutEvent(QFocusEvent* event)
{
    QLineEdit::focusOutEvent(event);
    // A text that is no number reads as 1, which is in range: it stays.
    const qint64 value = ReadFontSize(text());
    if (ClampFontSize(value) != value)
        setText(QString::number(ClampFontSize(value)));
}
