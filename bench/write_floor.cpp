/*
 * The floor of a writer: write(2) of pieces from a ring of buffers into a
 * new file, nothing else (bench/designs.md, "The pipelined run").
 *   write_floor output piece-bytes total-bytes ring-pieces
 * A ring of one piece writes from a buffer that stays in the cache; a ring
 * of 64 MiB writes from memory the cache has long let go.
 */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc != 5)
        return 2;
    size_t piece = strtoul(argv[2], nullptr, 10), ring = strtoul(argv[4], nullptr, 10);
    unsigned long long total = strtoull(argv[3], nullptr, 10);
    char* buffer = (char*)malloc(piece * ring);
    if (!buffer || !piece || !ring)
        return 3;
    memset(buffer, 'x', piece * ring);
    int fd = open(argv[1], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return 4;
    timespec start, end;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (unsigned long long done = 0, i = 0; done < total; done += piece, i++)
        if (write(fd, buffer + (i % ring) * piece, piece) != (ssize_t)piece)
            return 5;
    close(fd);
    clock_gettime(CLOCK_MONOTONIC, &end);
    printf("%.3f\n", (double)(end.tv_sec - start.tv_sec) + (end.tv_nsec - start.tv_nsec) / 1e9);
    return 0;
}
