// How the process gives memory back to the system. Jobs run inside the
// long-lived process, and their decoders' threads free buffers of many MiB.
// glibc by default raises its mmap threshold to the size of each such buffer
// once it is freed, so that later ones come from its arenas, which keep them
// after the job: peaks climb from job to job and the memory stays resident.
#pragma once

namespace hz::app {

// Fixes the allocator's thresholds: blocks of 4 MiB and more are mapped on
// their own and unmapped when freed, and an arena keeps at most 8 MiB free
// at its top. Called first thing in main, before any thread starts.
void tune_allocator();

}  // namespace hz::app
