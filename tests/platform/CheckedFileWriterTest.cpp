/*
 * Tests CheckedFileWriter, which writes into a temporary file beside the target and replaces the
 * target only on commit. The checks cover the final contents, that the old file survives a discard
 * or a failed write, that no stray file stays in the folder, and that writeFile reports a
 * QFileDevice error with a message. LimitedFolder supplies full or read-only folders, and the test
 * is skipped where one cannot be made.
 */
#include "platform/CheckedFileWriter.h"
#include "support/LimitedFolder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// The one writer every file of the program goes through: a file appears
// under its name complete or not at all, and a failure says why.
class CheckedFileWriterTest : public QObject {
    Q_OBJECT

private:
    static QByteArray read(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<none>");
    }
    static QStringList files(const QString& folder)
    {
        // Hidden files are listed too, so a leftover temporary file makes the comparison fail.
        return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    }
    static void writeOld(const QString& path)
    {
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old contents");
    }

private Q_SLOTS:
    void replacesWholeAndKeepsPermissions()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("list.m3u8");
        writeOld(path);
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
        CheckedFileWriter file(path);
        QVERIFY(file.open());
        QVERIFY(file.write(QByteArray("head....body")));
        // Writes go to the temporary file, so the target keeps its old bytes until commit.
        QCOMPARE(read(path), QByteArray("old contents"));  // untouched until the commit
        // Overwrites bytes 4 to 7 of the 12 already written, turning "head...." into "headHEAD"
        // without changing the size.
        QVERIFY(file.writeAt(4, "HEAD", 4));
        QVERIFY(file.write(QByteArray(" end")));
        // 12 bytes plus the 4 of " end".
        QCOMPARE(file.size(), qint64(16));
        QVERIFY(file.commit());
        QCOMPARE(read(path), QByteArray("headHEADbody end"));
        const QFile::Permissions looked = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                          | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther;
        // Only the masked bits are compared: the replacement must keep the owner read/write and
        // group read set on the old file.
        QCOMPARE(QFile::permissions(path) & looked, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
        QCOMPARE(files(dir.path()), QStringList{"list.m3u8"});
    }

    void discardLeavesTheTargetAlone()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("Show.crv");
        writeOld(path);
        {
            CheckedFileWriter file(path);
            QVERIFY(file.open());
            QVERIFY(!file.temporaryPath().isEmpty());
            QVERIFY(file.write(QByteArray(100, 'x')));
        }  // gone without a commit
        CheckedFileWriter file(path);
        QVERIFY(file.open());
        file.discard();
        // After discard there is nothing left to commit, so commit fails.
        QVERIFY(!file.commit());
        QCOMPARE(read(path), QByteArray("old contents"));
        QCOMPARE(files(dir.path()), QStringList{"Show.crv"});
    }

    // A library that writes the file by its name: the commit syncs and names it.
    void writtenByNameIsCommitted()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("sheet.xlsx");
        CheckedFileWriter file(path);
        QVERIFY(file.open());
        {
            // A second handle fills the temporary path by name, and commit must still rename that
            // file over the target.
            QFile other(file.temporaryPath());
            QVERIFY(other.open(QIODevice::WriteOnly | QIODevice::Truncate));
            other.write("PK by name");
        }
        QVERIFY(file.commit());
        QCOMPARE(read(path), QByteArray("PK by name"));
        QCOMPARE(files(dir.path()), QStringList{"sheet.xlsx"});
    }

    void refusalsSayWhy_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("bytes");
        QTest::addColumn<int>("error");
        QTest::newRow("full disk, a small write") << "full" << 100 << int(QFileDevice::ResourceError);
        QTest::newRow("full disk, a large write") << "full" << 300000 << int(QFileDevice::ResourceError);
        QTest::newRow("read-only folder") << "read-only" << 100 << int(QFileDevice::PermissionsError);
        QTest::newRow("no folder") << "missing" << 100 << int(QFileDevice::OpenError);
    }
    void refusalsSayWhy()
    {
        QFETCH(QString, kind);
        QFETCH(int, bytes);
        QFETCH(int, error);
        QTemporaryDir dir;
        QString folder = dir.filePath("missing");
        std::unique_ptr<LimitedFolder> limited;
        if (kind != QLatin1String("missing")) {
            limited = std::make_unique<LimitedFolder>(
                kind == QLatin1String("full") ? LimitedFolder::Kind::Full : LimitedFolder::Kind::ReadOnly,
                256 * 1024, [](const QString& path) {
                    writeOld(path + "/Show.m3u8");
                    LimitedFolder::fillUp(path);
                });
            if (!limited->usable())
                QSKIP("this folder cannot be made here (a full disk needs root for its tmpfs)");
            folder = limited->path();
        }
        // The listing taken before the write is compared afterwards to show that no temporary file
        // was left. A missing folder has nothing to list.
        const QStringList before = kind == QLatin1String("missing") ? QStringList{} : files(folder);
        QFileDevice::FileError got = QFileDevice::NoError;
        QString text;
        QVERIFY(!CheckedFileWriter::writeFile(folder + "/Show.m3u8", QByteArray(bytes, 'x'), &got, &text));
        QCOMPARE(int(got), error);
        QVERIFY(!text.isEmpty());
        if (kind != QLatin1String("missing")) {
            QCOMPARE(files(folder), before);
            QCOMPARE(read(folder + "/Show.m3u8"), QByteArray("old contents"));
        }
    }
};

QTEST_GUILESS_MAIN(CheckedFileWriterTest)
#include "CheckedFileWriterTest.moc"
