/*
 * Puts a counting layer over SQLite's unix VFS and registers it as the default, so databases
 * opened afterwards without a VFS name go through it. Each file SQLite allocates holds a
 * SyncCallsFile followed by the unix file, and every method forwards to the unix one; only xSync
 * also counts, split by whether it runs on the thread that built SyncCalls. The layer lives in
 * file-scope globals shared by any instance; the destructor makes unix the default again.
 */
#include "support/SyncCalls.h"

#include <sqlite3.h>

#include <cstring>

namespace {

sqlite3_vfs* g_real = nullptr;
sqlite3_vfs g_layer;
sqlite3_io_methods g_methods;

}  // namespace

// The layer's file: the Unix layer's own file right behind it.
struct SyncCallsFile {
    // Must stay the first member: SQLite hands the layer a pointer to it, cast straight to
    // SyncCallsFile.
    sqlite3_file base;
    // The unix file starts right after this struct, in space szOsFile reserves.
    sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
    static SyncCallsFile* of(sqlite3_file* file) { return reinterpret_cast<SyncCallsFile*>(file); }
    static sqlite3_file* realOf(sqlite3_file* file) { return of(file)->real(); }

    static int close(sqlite3_file* f) { return realOf(f)->pMethods->xClose(realOf(f)); }
    static int read(sqlite3_file* f, void* b, int n, sqlite3_int64 o) { return realOf(f)->pMethods->xRead(realOf(f), b, n, o); }
    static int write(sqlite3_file* f, const void* b, int n, sqlite3_int64 o)
    {
        return realOf(f)->pMethods->xWrite(realOf(f), b, n, o);
    }
    static int truncate(sqlite3_file* f, sqlite3_int64 s) { return realOf(f)->pMethods->xTruncate(realOf(f), s); }
    static int sync(sqlite3_file* f, int flags)
    {
        // Counted before forwarding, so a sync that fails is counted too.
        SyncCalls::noteSync();
        return realOf(f)->pMethods->xSync(realOf(f), flags);
    }
    static int fileSize(sqlite3_file* f, sqlite3_int64* s) { return realOf(f)->pMethods->xFileSize(realOf(f), s); }
    static int lock(sqlite3_file* f, int l) { return realOf(f)->pMethods->xLock(realOf(f), l); }
    static int unlock(sqlite3_file* f, int l) { return realOf(f)->pMethods->xUnlock(realOf(f), l); }
    static int checkReservedLock(sqlite3_file* f, int* r)
    {
        return realOf(f)->pMethods->xCheckReservedLock(realOf(f), r);
    }
    static int fileControl(sqlite3_file* f, int op, void* a) { return realOf(f)->pMethods->xFileControl(realOf(f), op, a); }
    static int sectorSize(sqlite3_file* f) { return realOf(f)->pMethods->xSectorSize(realOf(f)); }
    static int deviceCharacteristics(sqlite3_file* f)
    {
        return realOf(f)->pMethods->xDeviceCharacteristics(realOf(f));
    }
    static int shmMap(sqlite3_file* f, int r, int s, int e, void volatile** p)
    {
        return realOf(f)->pMethods->xShmMap(realOf(f), r, s, e, p);
    }
    static int shmLock(sqlite3_file* f, int o, int n, int fl) { return realOf(f)->pMethods->xShmLock(realOf(f), o, n, fl); }
    static void shmBarrier(sqlite3_file* f) { realOf(f)->pMethods->xShmBarrier(realOf(f)); }
    static int shmUnmap(sqlite3_file* f, int d) { return realOf(f)->pMethods->xShmUnmap(realOf(f), d); }
    static int fetch(sqlite3_file* f, sqlite3_int64 o, int n, void** p) { return realOf(f)->pMethods->xFetch(realOf(f), o, n, p); }
    static int unfetch(sqlite3_file* f, sqlite3_int64 o, void* p) { return realOf(f)->pMethods->xUnfetch(realOf(f), o, p); }

    static int open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags)
    {
        auto* layer = of(file);
        // Left null unless the unix open succeeds, so SQLite calls no method of ours on a file
        // that never opened.
        layer->base.pMethods = nullptr;
        const int rc = g_real->xOpen(g_real, name, layer->real(), flags, outFlags);
        if (rc == SQLITE_OK && layer->real()->pMethods) {
            // The real file's methods decide which of ours exist (versions).
            g_methods.iVersion = layer->real()->pMethods->iVersion;
            layer->base.pMethods = &g_methods;
        }
        return rc;
    }
};

SyncCalls::SyncCalls()
{
    // The constructing thread is the one whose syncs count as its own.
    s_ownThread = std::this_thread::get_id();
    reset();
    g_real = sqlite3_vfs_find("unix");
    if (!g_real)
        return;
    // Copying the whole unix VFS keeps its other methods and pAppData; only the size, name, link
    // and open change.
    std::memcpy(&g_layer, g_real, sizeof g_layer);
    // Room for the layer's header plus the unix file behind it.
    g_layer.szOsFile = int(sizeof(SyncCallsFile)) + g_real->szOsFile;
    g_layer.zName = "sync-calls";
    // pNext is SQLite's own link between registered VFSes.
    g_layer.pNext = nullptr;
    g_layer.xOpen = &SyncCallsFile::open;
    g_methods = sqlite3_io_methods{3,
                                   &SyncCallsFile::close,
                                   &SyncCallsFile::read,
                                   &SyncCallsFile::write,
                                   &SyncCallsFile::truncate,
                                   &SyncCallsFile::sync,
                                   &SyncCallsFile::fileSize,
                                   &SyncCallsFile::lock,
                                   &SyncCallsFile::unlock,
                                   &SyncCallsFile::checkReservedLock,
                                   &SyncCallsFile::fileControl,
                                   &SyncCallsFile::sectorSize,
                                   &SyncCallsFile::deviceCharacteristics,
                                   &SyncCallsFile::shmMap,
                                   &SyncCallsFile::shmLock,
                                   &SyncCallsFile::shmBarrier,
                                   &SyncCallsFile::shmUnmap,
                                   &SyncCallsFile::fetch,
                                   &SyncCallsFile::unfetch};
    // The 1 makes it the default VFS.
    m_installed = sqlite3_vfs_register(&g_layer, 1) == SQLITE_OK;
}

SyncCalls::~SyncCalls()
{
    if (m_installed) {
        sqlite3_vfs_unregister(&g_layer);
        // Registering unix again with 1 makes it the default once more.
        sqlite3_vfs_register(g_real, 1);
    }
}

void SyncCalls::noteSync()
{
    // Picks the counter by thread, then increments it.
    ++(std::this_thread::get_id() == s_ownThread ? s_onOwnThread : s_elsewhere);
}
