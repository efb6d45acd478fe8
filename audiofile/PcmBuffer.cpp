#include "audiofile/PcmBuffer.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>
#include <cstring>
#include <new>

#include <cerrno>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

PcmBuffer::ChunkTable::ChunkTable(qsizetype capacity)
    : capacity(capacity)
    , chunks(std::make_unique<Slot[]>(size_t(capacity)))
{
}

namespace {

constexpr size_t kChunkBytes = size_t(PcmBuffer::kChunkFrames) * PcmBuffer::kChannels * sizeof(float);
constexpr size_t kChunkBytes16 = kChunkBytes / 2;
constexpr float kInt16Scale = 1.0f / 32768.0f;

// Frames staged by the writer before they go into the file in one write.
constexpr qint64 kStageFrames = 16384;

// Without a file: a chunk's pages are made present in one call: touched one
// by one as the decoder writes, their faults cost the decode more than
// decoding itself on some machines (a virtual machine's fault is expensive).
char* allocateChunk(size_t bytes)
{
    void* pages = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (pages == MAP_FAILED)
        throw std::bad_alloc();
    return static_cast<char*>(pages);
}

// The float a 16-bit sample stands for: exactly the value the decoder gives
// for it (s / 32768, a power of two, so no rounding anywhere).
void widen(const qint16* in, float* out, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        out[i] = float(in[i]) * kInt16Scale;
}

// The 16-bit samples the floats stand for; false when any of them is not
// exactly such a value (then out holds nothing useful).
bool narrowExactly(const float* in, qint16* out, size_t count)
{
    bool exact = true;
    for (size_t i = 0; i < count; ++i) {
        const float scaled = in[i] * 32768.0f;
        const bool inRange = scaled >= -32768.0f && scaled <= 32767.0f;  // false for NaN as well
        const qint16 value = qint16(int(inRange ? scaled : 0.0f));
        out[i] = value;
        // Bit for bit: -0.0 or a fraction is not a 16-bit sample.
        const float back = float(value) * kInt16Scale;
        exact &= inRange && std::memcmp(&back, &in[i], sizeof(float)) == 0;
    }
    return exact;
}

bool writeAll(int file, const char* bytes, size_t size, off_t at)
{
    while (size > 0) {
        const ssize_t written = pwrite(file, bytes, size, at);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes += written;
        size -= size_t(written);
        at += written;
    }
    return true;
}

// Buffers from this size on give their memory back on a thread of their
// own: unmapping and freeing the pages takes a few ms for a song and
// seconds for a few GB, and whoever lets go of a buffer last (often the GUI
// thread, when the operator's press replaces the cue, before the next one
// is started) must not spend that time. Below it (a short effect) freeing
// costs less than handing the work on.
constexpr qint64 kReturnAsideBytes = 1024LL * 1024;

class MemoryReturner {
public:
    static MemoryReturner& instance()
    {
        // Lives as long as the process: a buffer may die during exit.
        static MemoryReturner* const returner = new MemoryReturner;
        return *returner;
    }

    static void post(std::function<void()> work) { instance().push(std::move(work)); }

private:
    MemoryReturner() { std::thread([this] { run(); }).detach(); }

    void push(std::function<void()> work)
    {
        {
            std::lock_guard lock(m_mutex);
            m_work.push_back(std::move(work));
        }
        m_wake.notify_one();
    }

    [[noreturn]] void run()
    {
        for (;;) {
            std::function<void()> work;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [this] { return !m_work.empty(); });
                work = std::move(m_work.front());
                m_work.pop_front();
            }
            work();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_work;
};

qsizetype chunksFor(qint64 frames)
{
    return qsizetype(std::clamp<qint64>(frames, 0, PcmBuffer::kMaxReserveFrames) / PcmBuffer::kChunkFrames + 1);
}

}  // namespace

qint64 PcmBuffer::msToFrames(qint64 ms)
{
    if (ms <= 0)
        return 0;
    // In double: 44100 x ms overflows 64 bits from about 2 x 10^14 ms on.
    const double frames = double(ms) * kSampleRate / 1000.0;
    return frames >= 9.0e18 ? qint64(9.0e18) : qint64(frames);
}

qint64 PcmBuffer::plausibleFrames(qint64 hintFrames, qint64 fileBytes)
{
    qint64 frames = std::clamp<qint64>(hintFrames, 0, kMaxReserveFrames);
    if (fileBytes >= 0)
        frames = std::min(frames, std::min(fileBytes, kMaxReserveFrames) * kMaxFramesPerFileByte);
    return std::min(frames, kMaxReserveFrames);
}

void PcmBuffer::prepareToLetGo()
{
    MemoryReturner::instance();
}

PcmBuffer::PcmBuffer(qint64 expectedFrames)
{
    const qsizetype chunks = chunksFor(expectedFrames);
    m_ownedTable = std::make_unique<ChunkTable>(std::max<qsizetype>(chunks, 16));
    m_table.store(m_ownedTable.get(), std::memory_order_release);
}

PcmBuffer::~PcmBuffer()
{
    qint64 mappedBytes = 0;
    for (const Mapping& mapping : m_mappings)
        mappedBytes += qint64(mapping.bytes);
    // Everything of any size goes, the writer's staging room too: a large
    // block is freed by unmapping it, which waits for every core the
    // process runs on to forget the pages, ms on a busy machine.
    struct Leftovers {
        std::vector<Mapping> mappings;
        int file = -1;
        std::unique_ptr<float[]> stage;
        std::unique_ptr<qint16[]> stage16;
        std::vector<std::unique_ptr<ChunkTable>> oldTables;
        std::unique_ptr<ChunkTable> table;
        ~Leftovers()
        {
            for (const Mapping& mapping : mappings)
                munmap(mapping.address, mapping.bytes);
            if (file >= 0)
                close(file);
        }
    };
    auto leftovers = std::make_shared<Leftovers>();
    leftovers->mappings = std::move(m_mappings);
    leftovers->file = m_file;
    leftovers->stage = std::move(m_stage);
    leftovers->stage16 = std::move(m_stage16);
    leftovers->oldTables = std::move(m_oldTables);
    leftovers->table = std::move(m_ownedTable);
    if (mappedBytes >= kReturnAsideBytes)
        MemoryReturner::post([leftovers = std::move(leftovers)]() mutable { leftovers.reset(); });
}

std::shared_ptr<PcmBuffer> PcmBuffer::fromInterleaved(const float* samples, qint64 frames, Storage storage)
{
    auto buffer = std::make_shared<PcmBuffer>(frames);
    buffer->setStorage(storage);
    buffer->append(samples, frames);
    buffer->finish(State::Complete);
    return buffer;
}

void PcmBuffer::growTable(qsizetype neededChunks)
{
    ChunkTable* current = m_table.load(std::memory_order_relaxed);
    if (neededChunks <= current->capacity)
        return;
    auto larger = std::make_unique<ChunkTable>(std::max(neededChunks, current->capacity * 2));
    for (qsizetype i = 0; i < m_chunkCount; ++i)
        larger->chunks[i].store(current->chunks[i].load(std::memory_order_relaxed), std::memory_order_relaxed);
    m_table.store(larger.get(), std::memory_order_release);
    m_oldTables.push_back(std::move(m_ownedTable));
    m_ownedTable = std::move(larger);
}

void PcmBuffer::reserveFrames(qint64 frames)
{
    if (frames > 0)
        growTable(chunksFor(frames));
}

void PcmBuffer::openChunk(qsizetype chunk)
{
    if (!m_fileTried) {
        m_fileTried = true;
        m_file = memfd_create("corvelle-pcm", MFD_CLOEXEC);
    }
    const bool int16 = m_storage == Storage::Exact16;
    if ((m_file >= 0 || int16) && !m_stage)
        m_stage = std::make_unique<float[]>(size_t(kStageFrames * kChannels));
    if (m_file >= 0 && int16 && !m_stage16)
        m_stage16 = std::make_unique<qint16[]>(size_t(kStageFrames * kChannels));

    // A 16-bit chunk takes the first half of its place in the file; the
    // other half is never written and takes no memory.
    const size_t bytes = int16 ? kChunkBytes16 : kChunkBytes;
    char* pages = nullptr;
    if (m_file >= 0) {
        const off_t at = off_t(chunk) * off_t(kChunkBytes);
        if (ftruncate(m_file, at + off_t(kChunkBytes)) != 0)
            throw std::bad_alloc();
        void* mapped = mmap(nullptr, bytes, PROT_READ, MAP_SHARED, m_file, at);
        if (mapped == MAP_FAILED)
            throw std::bad_alloc();
        pages = static_cast<char*>(mapped);
        m_lastWritable = nullptr;
    } else {
        pages = allocateChunk(bytes);
        m_lastWritable = pages;
    }
    m_mappings.push_back(Mapping{pages, bytes});
    growTable(chunk + 1);
    m_table.load(std::memory_order_relaxed)
        ->chunks[chunk]
        .store(reinterpret_cast<uintptr_t>(pages) | (int16 ? kInt16Tag : 0), std::memory_order_release);
    m_chunkCount = chunk + 1;
    m_lastInt16 = int16;
}

float* PcmBuffer::writeRoom(qint64 wantFrames, qint64* granted)
{
    const qint64 used = m_frames.load(std::memory_order_relaxed);
    const qint64 offset = used % kChunkFrames;
    const qsizetype chunk = qsizetype(used / kChunkFrames);
    if (chunk >= m_chunkCount)
        openChunk(chunk);
    *granted = std::min(wantFrames, kChunkFrames - offset);
    if (m_lastWritable && !m_lastInt16) {
        m_room = reinterpret_cast<float*>(m_lastWritable) + offset * kChannels;
        return m_room;
    }
    *granted = std::min(*granted, kStageFrames);
    m_room = m_stage.get();
    return m_room;
}

namespace {

bool writeToFile(int file, const void* data, size_t bytes, off_t at, const char* mappedAt)
{
    if (!writeAll(file, static_cast<const char*>(data), bytes, at))
        return false;
    // Maps the written pages for the readers now, so the audio callback
    // never takes a page fault on them. (Where the kernel cannot, a
    // reader's first touch maps them.)
    const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    const uintptr_t first = reinterpret_cast<uintptr_t>(mappedAt) & ~(page - 1);
    const uintptr_t last = reinterpret_cast<uintptr_t>(mappedAt) + bytes;
    madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_READ);
    return true;
}

}  // namespace

void PcmBuffer::writeStaged(qint64 used, qint64 frames)
{
    const qint64 offset = used % kChunkFrames;
    const qsizetype chunk = qsizetype(used / kChunkFrames);
    const size_t count = size_t(frames * kChannels);
    const off_t chunkAt = off_t(chunk) * off_t(kChunkBytes);
    char* const chunkBase = reinterpret_cast<char*>(
        m_table.load(std::memory_order_relaxed)->chunks[chunk].load(std::memory_order_relaxed) & ~kInt16Tag);
    if (m_lastInt16) {
        // Past the published frames: no reader looks there yet.
        const size_t at = size_t(offset) * kChannels * sizeof(qint16);
        qint16* target = m_lastWritable ? reinterpret_cast<qint16*>(m_lastWritable + at) : m_stage16.get();
        if (narrowExactly(m_room, target, count)) {
            if (!m_lastWritable && !writeToFile(m_file, target, count * sizeof(qint16), chunkAt + off_t(at), chunkBase + at))
                throw std::bad_alloc();  // the in-memory file could not grow: out of memory
            m_int16Frames.fetch_add(frames, std::memory_order_relaxed);
            return;
        }
        makeLastChunkFloat(offset);
    }
    const size_t at = size_t(offset) * kChannels * sizeof(float);
    if (m_lastWritable)
        std::memcpy(m_lastWritable + at, m_room, count * sizeof(float));
    else if (!writeToFile(m_file, m_room, count * sizeof(float), chunkAt + off_t(at), chunkBase + at))
        throw std::bad_alloc();
}

void PcmBuffer::makeLastChunkFloat(qint64 framesInChunk)
{
    // Readers may be copying from the 16-bit chunk: it stays mapped, and
    // the float copy of its samples replaces it in the table.
    const qsizetype chunk = m_chunkCount - 1;
    Slot& slot = m_table.load(std::memory_order_relaxed)->chunks[chunk];
    const auto* old = reinterpret_cast<const qint16*>(slot.load(std::memory_order_relaxed) & ~kInt16Tag);
    char* pages = allocateChunk(kChunkBytes);
    m_mappings.push_back(Mapping{pages, kChunkBytes});
    widen(old, reinterpret_cast<float*>(pages), size_t(framesInChunk * kChannels));
    slot.store(reinterpret_cast<uintptr_t>(pages), std::memory_order_release);
    m_lastWritable = pages;
    m_lastInt16 = false;
    m_storage = Storage::Float;
    m_int16Frames.fetch_sub(framesInChunk, std::memory_order_relaxed);
}

void PcmBuffer::commit(qint64 frames)
{
    if (frames <= 0)
        return;
    const qint64 used = m_frames.load(std::memory_order_relaxed);
    if (m_room == m_stage.get())
        writeStaged(used, frames);
    m_frames.store(used + frames, std::memory_order_release);
}

void PcmBuffer::append(const float* samples, qint64 frames)
{
    while (frames > 0) {
        qint64 granted = 0;
        float* room = writeRoom(frames, &granted);
        std::memcpy(room, samples, size_t(granted * kChannels) * sizeof(float));
        commit(granted);
        samples += granted * kChannels;
        frames -= granted;
    }
}

void PcmBuffer::finish(State state, const QString& error)
{
    m_error = error;
    m_state.store(state, std::memory_order_release);
}

QString PcmBuffer::errorString() const
{
    if (isFilling())
        return QString();
    return m_error;
}

qint64 PcmBuffer::byteSize() const
{
    const qint64 all = frames();
    const qint64 int16 = std::min(m_int16Frames.load(std::memory_order_relaxed), all);
    return (all - int16) * kChannels * qint64(sizeof(float)) + int16 * kChannels * qint64(sizeof(qint16));
}

qint64 PcmBuffer::copyFrames(qint64 first, qint64 count, float* out) const
{
    // Frames first: everything they cover, the table included, is then visible.
    const qint64 available = frames();
    if (first < 0 || first >= available || count <= 0)
        return 0;
    const qint64 n = std::min(count, available - first);
    const ChunkTable* table = m_table.load(std::memory_order_acquire);
    qint64 done = 0;
    while (done < n) {
        const qint64 frame = first + done;
        const qint64 offset = frame % kChunkFrames;
        const qint64 take = std::min(n - done, kChunkFrames - offset);
        const uintptr_t slot = table->chunks[frame / kChunkFrames].load(std::memory_order_acquire);
        if (slot & kInt16Tag)
            widen(reinterpret_cast<const qint16*>(slot & ~kInt16Tag) + offset * kChannels, out + done * kChannels,
                  size_t(take * kChannels));
        else
            std::memcpy(out + done * kChannels, reinterpret_cast<const float*>(slot) + offset * kChannels,
                        size_t(take * kChannels) * sizeof(float));
        done += take;
    }
    return n;
}

float PcmBuffer::sample(qint64 frame, int channel) const
{
    if (frame < 0 || frame >= frames() || channel < 0 || channel >= kChannels)
        return 0.0f;
    const ChunkTable* table = m_table.load(std::memory_order_acquire);
    const uintptr_t slot = table->chunks[frame / kChunkFrames].load(std::memory_order_acquire);
    const qint64 index = (frame % kChunkFrames) * kChannels + channel;
    if (slot & kInt16Tag)
        return float(reinterpret_cast<const qint16*>(slot & ~kInt16Tag)[index]) * kInt16Scale;
    return reinterpret_cast<const float*>(slot)[index];
}
