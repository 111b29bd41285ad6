#include "testing.h"

#include <QDir>
#include <QWidget>

namespace Testing {

QString saveScreenshot(QWidget* widget, const QString& name)
{
    const QString folder = QStringLiteral(STAMPREEL_TEST_OUTPUT_DIR);
    QDir().mkpath(folder);
    const QString path = folder + QLatin1Char('/') + name + QStringLiteral(".png");
    widget->grab().save(path);
    return path;
}

} // namespace Testing
