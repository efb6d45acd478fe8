// The key benchmarks' baseline (KeyToSoundBench, ShowUnderLoadBench; a
// program they start, not a benchmark), the same work the plain way: a
// running player process with a window of its own (bare Xlib) and a
// PulseAudio stream open (PlainPulsePlayer), the file already in memory. F5
// plays it, Escape stops it.
//   PlainKeyPlayer FILE.f32   (interleaved stereo float32le, 44100 Hz)
// The window's title is "PlainKeyPlayer"; it prints "ready" and the window's
// id once the stream runs and the window is mapped. PULSE_SINK names the sink.
#include "support/PlainPulsePlayer.h"

#include <QFile>

#include <cstdio>
#include <cstring>
#include <vector>

#include <X11/Xlib.h>
#include <X11/keysym.h>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: PlainKeyPlayer FILE.f32\n");
        return 1;
    }
    QFile file(QString::fromLocal8Bit(argv[1]));
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    const QByteArray bytes = file.readAll();
    std::vector<float> samples(size_t(bytes.size()) / sizeof(float));
    std::memcpy(samples.data(), bytes.constData(), samples.size() * sizeof(float));

    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "no X server\n");
        return 1;
    }
    PlainPulsePlayer player;
    QString error;
    if (!player.open(&error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    const int screen = DefaultScreen(display);
    const Window window = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, 400, 300, 0,
                                              BlackPixel(display, screen), BlackPixel(display, screen));
    XStoreName(display, window, "PlainKeyPlayer");
    XSelectInput(display, window, KeyPressMask | StructureNotifyMask);
    XMapWindow(display, window);
    for (XEvent event;;) {
        XNextEvent(display, &event);
        if (event.type == MapNotify)
            break;
    }
    std::printf("ready %lu\n", static_cast<unsigned long>(window));
    std::fflush(stdout);
    for (XEvent event;;) {
        XNextEvent(display, &event);
        if (event.type != KeyPress)
            continue;
        const KeySym key = XLookupKeysym(&event.xkey, 0);
        if (key == XK_F5)
            player.play(samples.data(), qint64(samples.size() / 2));
        else if (key == XK_Escape)
            player.stop();
        else if (key == XK_q)
            break;
    }
    player.close();
    XCloseDisplay(display);
    return 0;
}
