/* Shared by the benchmark floors: a depth-first walk that hands every regular
 * file whose name ends in a given suffix to a callback, and reads a file
 * whole. No sorting, no links followed: the floors measure the least work. */
#ifndef FLOOR_WALK_H
#define FLOOR_WALK_H

#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

typedef int (*file_fn)(int dirfd, const char *dir, const char *name);

static int has_suffix(const char *name, const char *suffix)
{
    size_t n = strlen(name), s = strlen(suffix);
    return n >= s && memcmp(name + n - s, suffix, s) == 0;
}

/* Returns 0, or -1 after printing what failed. */
static int walk(const char *dir, const char *suffix, file_fn fn)
{
    DIR *d = opendir(dir);
    if (!d) {
        fprintf(stderr, "%s: %s\n", dir, strerror(errno));
        return -1;
    }
    int rc = 0;
    struct dirent *e;
    while (rc == 0 && (e = readdir(d)) != NULL) {
        if (e->d_name[0] == '.' && (e->d_name[1] == 0 || (e->d_name[1] == '.' && e->d_name[2] == 0)))
            continue;
        unsigned char type = e->d_type;
        if (type == DT_UNKNOWN) {
            struct stat st;
            if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
        }
        if (type == DT_DIR) {
            size_t n = strlen(dir) + strlen(e->d_name) + 2;
            char *sub = malloc(n);
            snprintf(sub, n, "%s/%s", dir, e->d_name);
            rc = walk(sub, suffix, fn);
            free(sub);
        } else if (type == DT_REG && has_suffix(e->d_name, suffix)) {
            rc = fn(dirfd(d), dir, e->d_name);
        }
    }
    closedir(d);
    return rc;
}

/* Reads the open file fd whole into *buf (grown as needed); returns its length or -1. */
static inline long read_all(int fd, char **buf, size_t *cap)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        return -1;
    size_t want = (size_t)st.st_size + 1;
    if (want > *cap) {
        char *p = realloc(*buf, want);
        if (!p)
            return -1;
        *buf = p;
        *cap = want;
    }
    size_t len = 0;
    for (;;) {
        if (len == *cap) {
            char *p = realloc(*buf, *cap * 2);
            if (!p)
                return -1;
            *buf = p;
            *cap *= 2;
        }
        ssize_t r = read(fd, *buf + len, *cap - len);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (r == 0)
            return (long)len;
        len += (size_t)r;
    }
}

#endif
