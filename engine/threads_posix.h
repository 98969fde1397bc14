/*
 * What the POSIX helper threads offer a program beside the Threads table:
 * passing a signal on to every live worker.
 */
#ifndef VENDREL_ENGINE_THREADS_POSIX_H
#define VENDREL_ENGINE_THREADS_POSIX_H

/* Send `signal` to every worker thread alive now but the calling one, so
 * that one blocked in a read or write returns (EINTR, for a handler
 * installed without SA_RESTART). Async-signal-safe: a handler may call it. */
void InterruptWorkers(int signal);

#endif
