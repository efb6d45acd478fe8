#pragma once

// Qt's raster painting splits large fills and image scalings into jobs on the
// global thread pool (QThreadPool::start with a function) and waits for them:
// they run on the thread the program keeps free for painting. A benchmark that
// counts the pool's busy threads would count them as the program's work. Linked
// into a benchmark whose symbols are exported (ENABLE_EXPORTS), this stands in
// for QThreadPool::start(std::function<void()>, int), hands every job on to
// Qt's own, and counts the jobs Qt's GUI library started that are running.
namespace QtPaintJobs {

// Jobs started by Qt's GUI library that are running now.
int running();

}  // namespace QtPaintJobs
