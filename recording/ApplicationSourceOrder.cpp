/*
 * Orders and labels the program sources the sound server reports. arrange puts unknown programs
 * first and the known ones after, in their stored order. labelled adds the process id to any name
 * that occurs more than once.
 */
#include "recording/ApplicationSourceOrder.h"

#include <algorithm>

namespace ApplicationSourceOrder {

QList<AudioSessionProcess> arrange(const QList<AudioSessionProcess>& found, const QStringList& earlierOrder)
{
    QList<AudioSessionProcess> ordered;
    for (const AudioSessionProcess& app : found) {
        if (!earlierOrder.contains(app.name))
            ordered.append(app);
    }
    QStringList placed;
    for (const QString& name : earlierOrder) {
        if (placed.contains(name))
            continue;  // a stored order may name a program twice
        placed.append(name);
        // Only the first found program with a stored name is placed. Later found entries with that
        // same name are not appended, so the result can be shorter than found.
        for (const AudioSessionProcess& app : found) {
            if (app.name == name) {
                ordered.append(app);
                break;
            }
        }
    }
    return ordered;
}

QList<AudioSessionProcess> labelled(const QList<AudioSessionProcess>& found)
{
    QList<AudioSessionProcess> shown = found;
    for (AudioSessionProcess& app : shown) {
        const auto sameName = [&](const AudioSessionProcess& other) { return other.name == app.name; };
        // Counted against the unlabelled input, so a label added earlier never changes a later
        // count. For example, two "pacat" entries with pids 10 and 11 become "pacat (10)" and
        // "pacat (11)".
        if (std::count_if(found.cbegin(), found.cend(), sameName) > 1)
            app.name = QStringLiteral("%1 (%2)").arg(app.name).arg(app.pid);
    }
    return shown;
}

}  // namespace ApplicationSourceOrder
