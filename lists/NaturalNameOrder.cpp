/*
 * Compares names run by run: digit runs by their value, other runs without regard to case. Ties go
 * first to the name with fewer leading zeros, then to a plain comparison. lessThan and sort build
 * on compare, and filesBelow uses sort to walk a folder tree depth first.
 */
#include "lists/NaturalNameOrder.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace {

bool isDigit(QChar c)
{
    // The value check keeps compareNumbers' digitValue() arithmetic on characters it can actually
    // read as digits.
    return c.isDigit() && c.digitValue() >= 0;
}

// The end of the run of digits, or of other characters, that starts at i.
qsizetype runEnd(const QString& s, qsizetype i)
{
    const bool digits = isDigit(s.at(i));
    while (i < s.size() && isDigit(s.at(i)) == digits)
        ++i;
    return i;
}

// Two runs of digits by their value; leading zeros do not count.
int compareNumbers(QStringView a, QStringView b)
{
    // Strips leading zeros but keeps the last digit, so "000" becomes "0" and still equals "0".
    auto significant = [](QStringView s) {
        qsizetype i = 0;
        while (i + 1 < s.size() && s.at(i).digitValue() == 0)
            ++i;
        return s.mid(i);
    };
    const QStringView x = significant(a);
    const QStringView y = significant(b);
    // Once stripped, a longer run is the larger number: "10" beats "9" on length alone, and no run
    // is ever converted, so a long run cannot overflow.
    if (x.size() != y.size())
        return x.size() < y.size() ? -1 : 1;
    for (qsizetype i = 0; i < x.size(); ++i) {
        const int dx = x.at(i).digitValue();
        const int dy = y.at(i).digitValue();
        if (dx != dy)
            return dx < dy ? -1 : 1;
    }
    return 0;
}

}  // namespace

int NaturalNameOrder::compare(const QString& a, const QString& b)
{
    qsizetype i = 0;
    qsizetype j = 0;
    int zerosTie = 0;  // fewer leading zeros first, when all else is equal
    while (i < a.size() && j < b.size()) {
        const qsizetype endA = runEnd(a, i);
        const qsizetype endB = runEnd(b, j);
        const QStringView runA = QStringView(a).mid(i, endA - i);
        const QStringView runB = QStringView(b).mid(j, endB - j);
        const bool numberA = isDigit(a.at(i));
        const bool numberB = isDigit(b.at(j));
        int order = 0;
        if (numberA && numberB) {
            order = compareNumbers(runA, runB);
            // Only the first run that differs by zeros alone decides: "07" against "7" sets
            // zerosTie to 1, so "a7" sorts before "a07".
            if (order == 0 && zerosTie == 0 && runA.size() != runB.size())
                zerosTie = runA.size() < runB.size() ? -1 : 1;
        } else if (numberA != numberB) {
            order = numberA ? -1 : 1;  // a number before letters, as in "1a" before "a1"
        } else {
            order = runA.compare(runB, Qt::CaseInsensitive);
        }
        if (order != 0)
            return order < 0 ? -1 : 1;
        i = endA;
        j = endB;
    }
    // One name ran out while every run so far was equal: "a" against "a1" ends with i at the end
    // of a only, which gives -1.
    if (i < a.size() || j < b.size())
        return i < a.size() ? 1 : -1;  // the shorter name first
    if (zerosTie != 0)
        return zerosTie;
    // A case-sensitive last resort keeps names that differ only by case in a fixed order.
    const int plain = a.compare(b);
    return plain < 0 ? -1 : (plain > 0 ? 1 : 0);
}

bool NaturalNameOrder::lessThan(const QString& a, const QString& b)
{
    return compare(a, b) < 0;
}

void NaturalNameOrder::sort(QStringList& names)
{
    std::sort(names.begin(), names.end(), &NaturalNameOrder::lessThan);
}

QStringList NaturalNameOrder::filesBelow(const QString& folder)
{
    QStringList files;
    const QDir dir(folder);
    QStringList subfolders = dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks,
                                           QDir::NoSort);
    QStringList names = dir.entryList(QDir::Files, QDir::NoSort);
    sort(subfolders);
    sort(names);
    // Subfolders recurse before this folder's own files are appended, so each subtree lands ahead
    // of them.
    for (const QString& sub : std::as_const(subfolders))
        files += filesBelow(dir.filePath(sub));
    for (const QString& name : std::as_const(names))
        files.append(dir.filePath(name));
    return files;
}
