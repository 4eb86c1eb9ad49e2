// How the process gives memory back to the system. Jobs run inside the
// long-lived process, and their decoders' threads free buffers of many MiB.
// glibc by default raises its mmap threshold to the size of each such buffer
// once it is freed, so that later ones come from its arenas, which keep them
// after the job: peaks climb from job to job and the memory stays resident.
#pragma once

namespace hz::app {

// Fixes the allocator's settings: one arena for all threads, blocks of
// 32 MiB and more mapped on their own and unmapped when freed, and up to
// 64 MiB kept free at the arena's top while a job runs. Called first thing in
// main, before any thread starts.
void tune_allocator();

// Gives back to the system the free memory that the allocator holds in its
// arenas; called when a job ends.
void release_free_memory();

}  // namespace hz::app
