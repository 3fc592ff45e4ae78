/* Shared by the rewriting floors: the search (ASCII case folded unless -G),
 * output staged through one 1 MiB buffer, and the temporary file beside the
 * target that is flushed and renamed over it. */
#ifndef FLOOR_REPLACE_H
#define FLOOR_REPLACE_H

#include "walk.h"

static const char *search, *repl;
static size_t slen, rlen;
static unsigned char fold[256];
static unsigned long long files, changed;

static int fail(const char *dir, const char *name, const char *what)
{
    fprintf(stderr, "%s/%s: %s: %s\n", dir, name, what, strerror(errno));
    return -1;
}

/* Reads [-G] <folder> <suffix> <search> <replace>; -G matches case exactly.
 * Returns the index of <folder> in argv, or 0 after printing the usage. */
static int parse_args(int argc, char **argv)
{
    int at = argc > 1 && strcmp(argv[1], "-G") == 0 ? 2 : 1;
    if (argc - at != 4 || !argv[at + 2][0]) {
        fprintf(stderr, "usage: %s [-G] <folder> <suffix> <search> <replace>\n", argv[0]);
        return 0;
    }
    for (int c = 0; c < 256; c++)
        fold[c] = (unsigned char)(at == 1 && c >= 'A' && c <= 'Z' ? c + 32 : c);
    search = argv[at + 2];
    repl = argv[at + 3];
    slen = strlen(search);
    rlen = strlen(repl);
    return at;
}

/* Position of the next occurrence at or after i, or n when there is none. */
static size_t find(const char *s, size_t n, size_t i)
{
    unsigned char f0 = fold[(unsigned char)search[0]];
    for (; i + slen <= n; i++) {
        if (fold[(unsigned char)s[i]] != f0)
            continue;
        size_t k = 1;
        while (k < slen && fold[(unsigned char)s[i + k]] == fold[(unsigned char)search[k]])
            k++;
        if (k == slen)
            return i;
    }
    return n;
}

static int write_all(int fd, const char *p, size_t n)
{
    while (n) {
        ssize_t w = write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        p += w;
        n -= (size_t)w;
    }
    return 0;
}

/* Output goes through one small staging buffer, so writes stay large. */
static char stage[1 << 20];
static size_t staged;

static int put(int fd, const char *p, size_t n)
{
    if (staged + n > sizeof stage) {
        if (write_all(fd, stage, staged))
            return -1;
        staged = 0;
        if (n > sizeof stage)
            return write_all(fd, p, n);
    }
    memcpy(stage + staged, p, n);
    staged += n;
    return 0;
}

static int flush_stage(int fd)
{
    int rc = write_all(fd, stage, staged);
    staged = 0;
    return rc;
}

/* A new temporary file in the target's folder (so that rename stays atomic),
 * named per process and file; its name goes to tmp. */
static int create_temporary(int dfd, char tmp[64])
{
    static unsigned long counter;
    snprintf(tmp, 64, ".floor-%ld-%lu.tmp", (long)getpid(), counter++);
    return openat(dfd, tmp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
}

/* Gives the temporary file fd the mode, flushes it to disk and renames it over
 * name; closes fd and removes the temporary file on failure. */
static int commit_temporary(int dfd, int fd, const char *tmp, const char *dir, const char *name, mode_t mode)
{
    if (flush_stage(fd) || fchmod(fd, mode & 07777) || fsync(fd)) {
        int e = errno;
        close(fd);
        unlinkat(dfd, tmp, 0);
        errno = e;
        return fail(dir, name, "write");
    }
    if (close(fd) || renameat(dfd, tmp, dfd, name)) {
        int e = errno;
        unlinkat(dfd, tmp, 0);
        errno = e;
        return fail(dir, name, "replace");
    }
    changed++;
    return 0;
}

static void discard_temporary(int dfd, int fd, const char *tmp)
{
    int e = errno;
    close(fd);
    unlinkat(dfd, tmp, 0);
    errno = e;
}

#endif
