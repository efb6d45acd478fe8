// A baseline of StartupBench, not a benchmark of its own: the plain way to
// learn a file's length, a process linked to FFmpeg's libraries that opens
// the file and reads its header, exiting 0 once the length is known.
// StartupBench times it from its start to its exit (what a length costs a
// program that has not loaded FFmpeg yet) and prints the figure with its
// target.
extern "C" {
#include <libavformat/avformat.h>
}

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, argv[1], nullptr, nullptr) < 0)
        return 1;
    const bool read = avformat_find_stream_info(format, nullptr) >= 0 && format->duration > 0;
    avformat_close_input(&format);
    return read ? 0 : 1;
}
