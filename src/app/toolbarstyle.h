#pragma once

#include <QProxyStyle>

// The application's style, but with toolbars that put their buttons flush
// against their edges: no frame, margin or gap around the items, so buttons
// as high as the toolbar show whole.
class FlushToolBarStyle : public QProxyStyle {
    Q_OBJECT
public:
    using QProxyStyle::QProxyStyle;
    int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                    const QWidget* widget = nullptr) const override;
};
