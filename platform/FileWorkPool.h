#pragma once

class QThreadPool;

// Threads for short background work on files (existence checks, length
// probes, the search for moved files). Not the global pool: Qt splits large
// image fills into jobs on that pool and waits for them while painting, and
// the waveform parses already keep all but one of its threads busy. Work
// that took the last one would hold up the window's repaints.
namespace FileWorkPool {

// Made on first use, owned by the application object. GUI thread only.
QThreadPool* instance();

// One thread at the kernel's idle priority (SCHED_IDLE), for file work no
// one waits for (the lengths of playlists not shown): it runs only on a core
// nothing else wants, so it never slows what the window shows. Made on first
// use, owned by the application object. GUI thread only.
QThreadPool* idleInstance();

}  // namespace FileWorkPool
