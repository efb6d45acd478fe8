#include "app/CueProblemNotice.h"
#include "model/Cue.h"

#include <QApplication>
#include <QFontMetrics>
#include <QtTest>

// The words of a cue that cannot be played, made to fit the room the status
// bar has: the explanation goes first, then the name is cut at its end.
class CueProblemNoticeTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void textFitsTheRoom_data();
    void textFitsTheRoom();
};

void CueProblemNoticeTest::textFitsTheRoom_data()
{
    QTest::addColumn<int>("problem");
    QTest::addColumn<QString>("alias");
    QTest::addColumn<int>("room");  // in characters of the widest kind
    QTest::addColumn<QString>("expected");  // "…" where the name is cut

    using P = CuePlayability::Problem;
    const QString name = QStringLiteral("新人入场 · 卡农 D 大调（钢琴版）");
    QTest::newRow("no audio, room for all") << int(P::NoAudio) << name << 60
                                            << "⚠ 无法解码「" + name + "」：文件损坏或格式不支持";
    QTest::newRow("no audio, room for the name") << int(P::NoAudio) << name << 28 << "⚠ 无法解码「" + name + "」";
    QTest::newRow("no audio, little room") << int(P::NoAudio) << name << 16 << "⚠ 无法解码「新人入场…」";
    QTest::newRow("no audio, no room") << int(P::NoAudio) << name << 2 << "⚠ 无法解码「新人入场…」";
    QTest::newRow("missing") << int(P::FileMissing) << QStringLiteral("Overture") << 60 << "⚠ 找不到「Overture」的音频文件";
    QTest::newRow("not loaded") << int(P::LoadFailed) << QStringLiteral("Overture") << 60
                                << "⚠ 无法加载「Overture」的音频文件";
    QTest::newRow("read error") << int(P::ReadError) << QStringLiteral("Overture") << 60
                                << "⚠ 「Overture」读取出错，只播放到出错处";
    QTest::newRow("read error, little room") << int(P::ReadError) << QStringLiteral("Overture") << 14
                                             << "⚠ 「Overture」读取出错";
}

void CueProblemNoticeTest::textFitsTheRoom()
{
    QFETCH(int, problem);
    QFETCH(QString, alias);
    QFETCH(int, room);
    QFETCH(QString, expected);
    Cue cue(7, QStringLiteral("track07"), QStringLiteral("/show/track07.flac"));
    cue.setAlias(alias);
    const QFontMetrics metrics(QApplication::font());
    const int roomPx = room * metrics.horizontalAdvance(QChar(0x5165));  // 入

    const QString text = CueProblemNotice::text(cue, CuePlayability::Problem(problem), metrics, roomPx);
    if (expected.contains(QStringLiteral("…」"))) {
        // Cut somewhere after its first characters, as the room allows.
        const QString lead = expected.section(QStringLiteral("…"), 0, 0);
        QVERIFY2(text.startsWith(lead) && text.endsWith(QStringLiteral("…」")), qPrintable(text));
        if (room > 4)
            QVERIFY2(metrics.horizontalAdvance(text) <= roomPx, qPrintable(text));
    } else {
        QCOMPARE(text, expected);
    }
    QVERIFY(text.contains(alias.left(4)));
}

QTEST_MAIN(CueProblemNoticeTest)
#include "CueProblemNoticeTest.moc"
