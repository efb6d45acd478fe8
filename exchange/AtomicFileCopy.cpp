/*
 * Copies source to target through a CheckedFileWriter: open, writeFrom with the cancel flag and
 * progress, then commit, with a discard when any of them fails. Cancellation is checked only after
 * the discard, so a cancelled copy returns Cancelled even if a write error came with it. reason
 * holds the described file error, or the read-failure text when the writer reported none.
 */
#include "exchange/AtomicFileCopy.h"

#include "platform/WriteFailureReason.h"
#include "platform/CheckedFileWriter.h"

#include <QFile>
#include <QFileInfo>

AtomicFileCopy::Result AtomicFileCopy::copy(const QString& source, const QString& target,
                                            const std::atomic<bool>* cancel, std::atomic<int>* permille,
                                            QString* reason)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) {
        if (reason)
            *reason = QStringLiteral("无法读取音频文件");
        return Result::Failed;
    }
    CheckedFileWriter out(target);
    if (out.open() && out.writeFrom(in, cancel, permille) && out.commit())
        return Result::Copied;
    out.discard();
    if (cancel && cancel->load(std::memory_order_relaxed))
        return Result::Cancelled;
    if (reason)
        *reason = out.error() != QFileDevice::NoError
            ? WriteFailureReason::describe(QFileInfo(target).absolutePath(), out.error(), out.errorString())
            : QStringLiteral("无法读取音频文件");
    return Result::Failed;
}
