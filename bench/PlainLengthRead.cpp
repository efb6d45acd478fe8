// A baseline of StartupBench: the plain way to learn a file's length, a
// process linked to FFmpeg's libraries that opens the file, reads its header
// and prints the length in ms. Timed from its start to its exit, it is what
// a length costs a program that has not loaded FFmpeg yet.
extern "C" {
#include <libavformat/avformat.h>
}

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, argv[1], nullptr, nullptr) < 0)
        return 1;
    const bool read = avformat_find_stream_info(format, nullptr) >= 0 && format->duration > 0;
    if (read)
        std::printf("%lld\n", static_cast<long long>(format->duration / (AV_TIME_BASE / 1000)));
    avformat_close_input(&format);
    return read ? 0 : 1;
}
