#pragma once
// The OpenMP runtime's wait policy for the whole program. The runtime reads its
// environment once, when it is loaded, before main runs: a variable set later reaches
// only child processes. So the program sets it at the start of main and runs itself again.

// When OMP_WAIT_POLICY is not set: sets it to PASSIVE (idle workers sleep at once instead
// of spinning) and replaces this process by the same program with the same arguments
// (execv of /proc/self/exe), whose runtime then starts with it. Returns when the variable
// is set already (a listener's own value is kept) or when the exec fails; the process then
// runs on as it is. Call first thing in main, before any thread exists.
void aurivale_start_openmp_passive(char **argv);
