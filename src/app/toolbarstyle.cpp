/*
 * Returns zero for three toolbar spacing metrics and leaves every other metric to the proxied
 * style.
 */
#include "toolbarstyle.h"

int FlushToolBarStyle::pixelMetric(PixelMetric metric, const QStyleOption* option,
                                   const QWidget* widget) const
{
    switch (metric) {
    case PM_ToolBarFrameWidth:
    case PM_ToolBarItemMargin:
    case PM_ToolBarItemSpacing:
        return 0;
    default:
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
}
