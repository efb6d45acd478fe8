/*
 * Turns a failed settings write into the operator's notice: empty on NoError, otherwise the file's
 * native path and the reason its folder refuses writes.
 */
#include "settings/SettingsSaveFailure.h"

#include "platform/WriteFailureReason.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

QString SettingsSaveFailure::describe(const QSettings& settings)
{
    if (settings.status() == QSettings::NoError)
        return {};
    const QString file = settings.fileName();
    return QStringLiteral("设置已生效，但无法写入设置文件：\n%1\n原因：%2\n程序重新启动后将恢复为之前保存的设置。")
        .arg(QDir::toNativeSeparators(file), WriteFailureReason::describe(QFileInfo(file).absolutePath()));
}
