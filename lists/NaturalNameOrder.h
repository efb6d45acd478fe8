#pragma once

#include <QString>
#include <QStringList>

// The order a file manager shows names in: runs of digits compare as
// numbers ("2" before "10", "07" before "15"), the rest without regard to
// case; names equal that way fall back to a plain comparison, so the order
// is total.
class NaturalNameOrder {
public:
    static bool lessThan(const QString& a, const QString& b);
    static int compare(const QString& a, const QString& b);
    static void sort(QStringList& names);

    // Every regular file below folder, walked as a file manager shows the
    // tree: in each folder its subfolders first (each expanded in place),
    // then its files, both in natural name order. Hidden entries are left
    // out and symbolic links to folders are not followed.
    static QStringList filesBelow(const QString& folder);
};
