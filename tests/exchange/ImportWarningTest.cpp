#include "ExchangeFixture.h"
#include "exchange/M3U8PlaylistIO.h"
#include "exchange/ProjectFileIO.h"
#include "exchange/WidgetExportUi.h"
#include "support/TestAudio.h"

#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QSqlQuery>
#include <QTimer>
#include <QtTest>

// A warning met halfway through an import (a project file of another
// version, an M3U8 list without "#EXTM3U" as Audacious writes it) opens over
// the import's window-modal progress dialog, with the real dialogs: a click
// and Return reach it, and the import goes on or stops as answered.
class ImportWarningTest : public QObject {
    Q_OBJECT

private:
    ExchangeFixture f;
    QString m_audio;

    QString writeList(bool project);
    int storedPlaylists();

private Q_SLOTS:
    void initTestCase();
    void init() { f.reset(); }
    void warningIsAnsweredAndTheImportFollows_data();
    void warningIsAnsweredAndTheImportFollows();
};

void ImportWarningTest::initTestCase()
{
    QVERIFY(f.initDatabase());
    m_audio = f.path(QStringLiteral("song.wav"));
    TestAudio::WavSpec spec;
    spec.seconds = 0.5;
    QVERIFY(TestAudio::writeWav(m_audio, spec));
}

QString ImportWarningTest::writeList(bool project)
{
    QByteArray text;
    QString path;
    if (project) {
        // A number where "1.0" is expected: the warning names it.
        path = f.path(QStringLiteral("show.crv"));
        text = QStringLiteral(R"({"version": 2.0, "playlistName": "show", "playMode": 1, "cues": [)"
                              R"({"name": "a", "filePath": "%1"}, {"name": "b", "filePath": "%1"}]})")
                   .arg(m_audio)
                   .toUtf8();
    } else {
        path = f.path(QStringLiteral("Audacious.m3u8"));
        text = (m_audio + QLatin1Char('\n') + m_audio + QLatin1Char('\n')).toUtf8();
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write(text);
    return path;
}

int ImportWarningTest::storedPlaylists()
{
    QSqlQuery query = f.db()->execute(QStringLiteral("SELECT COUNT(*) FROM playlist_groups"));
    return query.next() ? query.value(0).toInt() : -1;
}

void ImportWarningTest::warningIsAnsweredAndTheImportFollows_data()
{
    QTest::addColumn<bool>("project");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("imported");
    for (bool project : {false, true}) {
        const char* kind = project ? "project file of version 2.0" : "M3U8 without #EXTM3U";
        QTest::addRow("%s, 继续导入 clicked", kind) << project << QStringLiteral("click") << true;
        QTest::addRow("%s, Return", kind) << project << QStringLiteral("return") << true;
        QTest::addRow("%s, 取消导入 clicked", kind) << project << QStringLiteral("stop") << false;
    }
}

void ImportWarningTest::warningIsAnsweredAndTheImportFollows()
{
    QFETCH(bool, project);
    QFETCH(QString, answer);
    QFETCH(bool, imported);
    const QString path = writeList(project);
    QVERIFY(!path.isEmpty());

    QWidget window;
    window.resize(800, 600);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    WidgetExportUi ui(&window);

    // Answers the warning as the operator does: through the window system,
    // where a box under a modal dialog gets nothing. It waits past the
    // progress dialog's 300 ms delay first.
    QString warningText;
    bool answered = false;
    QPointer<QMessageBox> warning;
    QTimer answerer;
    answerer.setInterval(20);
    QElapsedTimer since;
    connect(&answerer, &QTimer::timeout, this, [&] {
        QMessageBox* box = nullptr;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* candidate = qobject_cast<QMessageBox*>(widget); candidate && candidate->isVisible())
                box = candidate;
        }
        if (!box || box == warning)
            return;
        if (answered) {
            box->done(QMessageBox::Ok);  // what the import says at its end
            return;
        }
        if (!since.isValid())
            since.start();
        if (since.elapsed() < 600)
            return;
        warningText = box->text();
        QPushButton* target = nullptr;
        for (QAbstractButton* button : box->buttons()) {
            if (button->text() == (answer == QLatin1String("stop") ? QStringLiteral("取消导入") : QStringLiteral("继续导入")))
                target = qobject_cast<QPushButton*>(button);
        }
        if (!target)
            return;
        answered = true;
        warning = box;
        if (answer == QLatin1String("return"))
            QTest::keyClick(box->windowHandle(), Qt::Key_Return);
        else
            QTest::mouseClick(target, Qt::LeftButton);
    });
    answerer.start();
    // A box that gets nothing stays up for good: the operator gives up
    // after a while, as the cancel of the progress dialog would.
    QTimer giveUp;
    giveUp.setSingleShot(true);
    connect(&giveUp, &QTimer::timeout, this, [&] {
        answerer.stop();
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible())
                box->done(QMessageBox::Cancel);
        }
    });
    giveUp.start(8000);

    const PlaylistImportResult result =
        project ? ProjectFileIO::importProject(path, ui, f.cues.get()) : M3U8PlaylistIO::importM3U8(path, ui, f.cues.get());
    answerer.stop();
    QVERIFY2(answered && giveUp.isActive(), "the warning could not be answered");
    if (project)
        QVERIFY2(warningText.contains(QStringLiteral("不支持的版本: 2")), qPrintable(warningText));
    QCOMPARE(result.succeeded(), imported);
    QCOMPARE(storedPlaylists(), imported ? 1 : 0);
    QVERIFY(!window.findChild<QProgressDialog*>());
}

QTEST_MAIN(ImportWarningTest)
#include "ImportWarningTest.moc"
