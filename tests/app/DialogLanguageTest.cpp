#include "app/Startup.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QtTest>

// Qt's own dialogs (message boxes, file choosers) speak the interface's
// language once start-up has installed its translations.
class DialogLanguageTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void messageBoxButtonsAreChinese();
    void fileChooserIsChinese();
};

namespace {

// Han characters and no Latin word; an accelerator such as "(&O)" may stay.
bool isChinese(QString text)
{
    text.remove(QRegularExpression(QStringLiteral("\\(&[A-Za-z]\\)")));
    return !text.contains(QRegularExpression(QStringLiteral("[A-Za-z]")))
        && text.contains(QRegularExpression(QStringLiteral("[\\x{4e00}-\\x{9fff}]")));
}

}  // namespace

void DialogLanguageTest::initTestCase()
{
    Startup::installUiTranslator(*QCoreApplication::instance());
}

void DialogLanguageTest::messageBoxButtonsAreChinese()
{
    QMessageBox box(QMessageBox::Warning, QStringLiteral("提示"), QStringLiteral("请先选中一个歌单！"),
                    QMessageBox::Ok | QMessageBox::Cancel | QMessageBox::Yes | QMessageBox::No);
    for (QAbstractButton* button : box.buttons())
        QVERIFY2(isChinese(button->text()), qPrintable(button->text()));
    QCOMPARE(box.button(QMessageBox::Ok)->text(), QStringLiteral("确定"));
}

void DialogLanguageTest::fileChooserIsChinese()
{
    // Qt's own chooser, as the desktop without a platform dialog shows it.
    QFileDialog chooser(nullptr, QStringLiteral("选择音频文件"));
    chooser.setOption(QFileDialog::DontUseNativeDialog);
    chooser.setFileMode(QFileDialog::ExistingFiles);
    QStringList texts;
    for (const QPushButton* button : chooser.findChild<QDialogButtonBox*>()->findChildren<QPushButton*>())
        texts << button->text();
    for (const QLabel* label : chooser.findChildren<QLabel*>()) {
        if (!label->text().isEmpty())
            texts << label->text();
    }
    QVERIFY(texts.size() >= 5);  // look in, file name, file type; open, cancel
    for (const QString& text : std::as_const(texts))
        QVERIFY2(isChinese(text), qPrintable(texts.join(QLatin1String(" | "))));
}

QTEST_MAIN(DialogLanguageTest)
#include "DialogLanguageTest.moc"
