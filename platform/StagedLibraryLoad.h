#pragma once

#include <QByteArray>
#include <QList>

// Opens the libraries a shared library needs one dlopen() at a time, the
// deepest first, before the library itself is opened.
//
// The dynamic loader holds one lock for the whole of a dlopen(): the mapping,
// relocation and constructors of every library it pulls in. A library with a
// large tree (FFmpeg's four pull in some 130 others) holds it for hundreds of
// milliseconds, and every other thread's dlopen() (Qt loading its platform,
// image and input plugins while a window is built) waits all that time. Opened
// a library at a time, another thread waits for one library at most.
//
// The tree is read from the libraries' files (their ELF dynamic section);
// a library not found in the folders searched, or one that names folders of
// its own to search (RPATH, RUNPATH), is left to the dlopen() of the library
// that needs it, as before. Safe on any thread.
class StagedLibraryLoad {
public:
    // The libraries under name (as dlopen() takes it), each after those it
    // needs, name itself last; only name when its file is not found.
    static QList<QByteArray> openingOrder(const QByteArray& name);
    // The libraries a library file names as needed (DT_NEEDED), in its order;
    // empty when it is not a readable ELF file of this machine's kind. With
    // ownSearchPath given, whether it names folders of its own to search.
    static QList<QByteArray> neededBy(const QByteArray& path, bool* ownSearchPath = nullptr);
    // Opens each of names in turn, a dlopen() each (RTLD_LAZY | RTLD_LOCAL),
    // and keeps them open; false when one could not be opened.
    static bool open(const QList<QByteArray>& names);
};
