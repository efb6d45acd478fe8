#pragma once

// How the C library's heap is shared among the program's threads.
namespace HeapPolicy {

// glibc gives threads up to eight heaps ("arenas") per core, each keeping
// the memory freed in it mapped for its next allocation. The pool's decode
// and analysis threads each fill one during an import or a long cue, and
// what one thread freed cannot serve another: over an evening the resident
// size grows by every arena's busiest moment. A few shared arenas hold far
// less; the threads' allocations are short, so sharing costs no measurable
// time (the import and window benchmarks hold their figures). The audio
// callback allocates nothing and is not touched. Called first thing in
// main().
inline constexpr int kMaxArenas = 4;
void shareArenas();

}  // namespace HeapPolicy
