/*
 * Works out a library's dependency tree from the ELF dynamic sections of its files and opens it a
 * library at a time. openingOrder walks the tree depth first through addInOrder, which finds each
 * file with findFile, reads its DT_NEEDED names with neededBy and appends a name only after its
 * dependencies; open then passes that list to dlopen() in order. MappedFile and fileOffset give
 * neededBy bounds-checked reads and turn the string table's address into a file offset.
 */
#include "platform/StagedLibraryLoad.h"

#include <QByteArrayList>
#include <QSet>

#include <algorithm>

#include <cstring>
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

#if defined(__x86_64__)
constexpr int kMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr int kMachine = EM_AARCH64;
#else
constexpr int kMachine = EM_NONE;  // nothing is staged: each dlopen() opens its own tree
#endif

// A file mapped for reading, unmapped with it.
class MappedFile {
public:
    explicit MappedFile(const QByteArray& path)
    {
        // Any failure (open, an empty file, mmap) leaves m_data null, so every at() answers null;
        // the descriptor can be closed at once because the mapping stays valid without it.
        const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return;
        struct stat info {};
        if (::fstat(fd, &info) == 0 && info.st_size > 0) {
            void* data = ::mmap(nullptr, size_t(info.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
            if (data != MAP_FAILED) {
                m_data = static_cast<const char*>(data);
                m_size = size_t(info.st_size);
            }
        }
        ::close(fd);
    }
    ~MappedFile()
    {
        if (m_data)
            ::munmap(const_cast<char*>(m_data), m_size);
    }
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    // The bytes at offset, or null when they do not lie inside the file.
    const char* at(quint64 offset, quint64 length) const
    {
        // Written as length > m_size - offset so that offset + length cannot wrap: with 100 bytes,
        // offset 90 and length 20 give 20 > 10, and null.
        if (!m_data || offset > m_size || length > m_size - offset)
            return nullptr;
        return m_data + offset;
    }

private:
    const char* m_data = nullptr;
    size_t m_size = 0;
};

// The file offset of a virtual address, through the loadable segments.
bool fileOffset(const Elf64_Phdr* headers, int count, quint64 address, quint64* offset)
{
    for (int i = 0; i < count; ++i) {
        const Elf64_Phdr& h = headers[i];
        // Only bytes stored in the file count (p_filesz): with p_vaddr 0x1000, p_offset 0 and
        // p_filesz 0x500, address 0x1200 maps to offset 0x200.
        if (h.p_type == PT_LOAD && address >= h.p_vaddr && address - h.p_vaddr < h.p_filesz) {
            *offset = h.p_offset + (address - h.p_vaddr);
            return true;
        }
    }
    return false;
}

// The folders a library is looked for in: that of the library needing it,
// then the system's (those of the C library the program runs on).
QByteArrayList systemFolders()
{
    QByteArrayList folders;
    QByteArray libc;
    // The callback returns 1 to stop at the first loaded object whose path contains /libc.so.,
    // leaving libc empty when none does.
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            const QByteArray name(info->dlpi_name ? info->dlpi_name : "");
            if (!name.contains("/libc.so."))
                return 0;
            *static_cast<QByteArray*>(data) = name;
            return 1;
        },
        &libc);
    // lastIndexOf gives -1 without a slash, clamped to 0 for an empty folder;
    // /lib/x86_64-linux-gnu/libc.so.6 yields /lib/x86_64-linux-gnu and also
    // /usr/lib/x86_64-linux-gnu.
    const QByteArray folder = libc.left(std::max<qsizetype>(0, libc.lastIndexOf('/')));
    if (!folder.isEmpty()) {
        folders.append(folder);
        if (!folder.startsWith("/usr/"))
            folders.append("/usr" + folder);
    }
    for (const char* other : {"/lib", "/usr/lib"}) {
        if (!folders.contains(other))
            folders.append(other);
    }
    return folders;
}

QByteArray findFile(const QByteArray& name, const QByteArray& besideFolder)
{
    // A name with a slash is a path: it is checked for reading as given and never searched for.
    if (name.contains('/'))
        return ::access(name.constData(), R_OK) == 0 ? name : QByteArray();
    // Built on the first call only; the folder beside the needing library is tried before these.
    static const QByteArrayList folders = systemFolders();
    QByteArrayList tried;
    if (!besideFolder.isEmpty())
        tried.append(besideFolder);
    tried.append(folders);
    for (const QByteArray& folder : std::as_const(tried)) {
        const QByteArray path = folder + '/' + name;
        if (::access(path.constData(), R_OK) == 0)
            return path;
    }
    return {};
}

QByteArray folderOf(const QByteArray& path)
{
    const qsizetype slash = path.lastIndexOf('/');
    return slash > 0 ? path.left(slash) : QByteArray();
}

// Appends name's tree under it, deepest first, then name.
void addInOrder(const QByteArray& name, const QByteArray& besideFolder, QSet<QByteArray>& seen,
                QList<QByteArray>& order)
{
    // Marking a name seen before recursing stops cycles and places a shared dependency once, at
    // its first and deepest point: A needing B and C, with B needing C, gives C, B, A.
    if (seen.contains(name))
        return;
    seen.insert(name);
    // A file that is not found is still appended below, with no dependencies of its own.
    const QByteArray path = findFile(name, besideFolder);
    bool ownSearchPath = false;
    const QList<QByteArray> needed = path.isEmpty() ? QList<QByteArray>()
                                                    : StagedLibraryLoad::neededBy(path, &ownSearchPath);
    // A library that searches folders of its own opens its tree itself.
    if (!ownSearchPath) {
        for (const QByteArray& dependency : needed)
            addInOrder(dependency, folderOf(path), seen, order);
    }
    order.append(name);
}

}  // namespace

QList<QByteArray> StagedLibraryLoad::neededBy(const QByteArray& path, bool* ownSearchPath)
{
    if (ownSearchPath)
        *ownSearchPath = false;
    if (kMachine == EM_NONE)
        return {};
    const MappedFile file(path);
    const auto* header = reinterpret_cast<const Elf64_Ehdr*>(file.at(0, sizeof(Elf64_Ehdr)));
    // Only 64-bit little-endian files for kMachine whose program-header entries have the expected
    // size are read, so the header array can be indexed as Elf64_Phdr.
    if (!header || std::memcmp(header->e_ident, ELFMAG, SELFMAG) != 0 || header->e_ident[EI_CLASS] != ELFCLASS64
        || header->e_ident[EI_DATA] != ELFDATA2LSB || header->e_machine != kMachine
        || header->e_phentsize != sizeof(Elf64_Phdr))
        return {};
    const auto* programHeaders =
        reinterpret_cast<const Elf64_Phdr*>(file.at(header->e_phoff, quint64(header->e_phnum) * sizeof(Elf64_Phdr)));
    if (!programHeaders)
        return {};
    const Elf64_Phdr* dynamic = nullptr;
    for (int i = 0; i < header->e_phnum && !dynamic; ++i) {
        if (programHeaders[i].p_type == PT_DYNAMIC)
            dynamic = &programHeaders[i];
    }
    if (!dynamic)
        return {};
    const auto* entries = reinterpret_cast<const Elf64_Dyn*>(file.at(dynamic->p_offset, dynamic->p_filesz));
    if (!entries)
        return {};
    // The scan stops at DT_NULL or at the end of the segment's file bytes, whichever comes first.
    const quint64 count = dynamic->p_filesz / sizeof(Elf64_Dyn);
    quint64 stringsAddress = 0;
    quint64 stringsSize = 0;
    QList<quint64> neededAt;
    for (quint64 i = 0; i < count && entries[i].d_tag != DT_NULL; ++i) {
        switch (entries[i].d_tag) {
        case DT_NEEDED:
            neededAt.append(entries[i].d_un.d_val);
            break;
        case DT_STRTAB:
            // DT_STRTAB holds a virtual address; it is turned into a file offset below through the
            // PT_LOAD headers.
            stringsAddress = entries[i].d_un.d_ptr;
            break;
        case DT_STRSZ:
            stringsSize = entries[i].d_un.d_val;
            break;
        case DT_RPATH:
        case DT_RUNPATH:
            if (ownSearchPath)
                *ownSearchPath = true;
            break;
        default:
            break;
        }
    }
    quint64 stringsOffset = 0;
    if (!fileOffset(programHeaders, header->e_phnum, stringsAddress, &stringsOffset))
        return {};
    const char* strings = file.at(stringsOffset, stringsSize);
    if (!strings)
        return {};
    QList<QByteArray> needed;
    for (quint64 at : std::as_const(neededAt)) {
        // One name offset outside the string table discards the whole list rather than returning
        // part of it.
        if (at >= stringsSize)
            return {};
        const char* name = strings + at;
        // strnlen keeps a name without a terminator from running past the table's end.
        needed.append(QByteArray(name, qsizetype(::strnlen(name, stringsSize - at))));
    }
    return needed;
}

QList<QByteArray> StagedLibraryLoad::openingOrder(const QByteArray& name)
{
    QSet<QByteArray> seen;
    QList<QByteArray> order;
    addInOrder(name, QByteArray(), seen, order);
    return order;
}

bool StagedLibraryLoad::open(const QList<QByteArray>& names)
{
    bool all = true;
    // A failed dlopen() does not stop the loop: the remaining names are still opened, and the
    // result only reports that one failed.
    for (const QByteArray& name : names) {
        // Kept open for the life of the process, as the libraries needing
        // them keep them.
        if (!::dlopen(name.constData(), RTLD_LAZY | RTLD_LOCAL))
            all = false;
    }
    return all;
}
