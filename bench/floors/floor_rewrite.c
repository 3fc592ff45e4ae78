/* Floor 2: read every matching file of a tree, replace every occurrence of an
 * ASCII search text (ignoring ASCII case) by the replacement, and rewrite the
 * changed files safely: a temporary file in the same folder, fsync, rename.
 * Usage: floor_rewrite <folder> <suffix> <search> <replace> */
#include "walk.h"

static char *buf, *out;
static size_t cap, out_cap;
static const char *search, *repl;
static size_t slen, rlen;
static unsigned char fold[256];
static unsigned long long files, changed;

static int fail(const char *dir, const char *name, const char *what)
{
    fprintf(stderr, "%s/%s: %s: %s\n", dir, name, what, strerror(errno));
    return -1;
}

static int put(const char *p, size_t n, size_t *len)
{
    if (*len + n > out_cap) {
        size_t c = out_cap ? out_cap : 4096;
        while (c < *len + n)
            c *= 2;
        char *q = realloc(out, c);
        if (!q)
            return -1;
        out = q;
        out_cap = c;
    }
    memcpy(out + *len, p, n);
    *len += n;
    return 0;
}

/* Builds the new text in out; returns its length, 0 with *hits 0 when nothing matched. */
static long replace(const char *s, size_t n, unsigned long *hits)
{
    size_t len = 0, done = 0, i = 0;
    unsigned char f0 = fold[(unsigned char)search[0]];
    *hits = 0;
    /* Room for the whole text up front, so a large file is not copied while the buffer grows. */
    if (out_cap < n + rlen) {
        char *q = realloc(out, n + rlen);
        if (!q)
            return -1;
        out = q;
        out_cap = n + rlen;
    }
    while (i + slen <= n) {
        if (fold[(unsigned char)s[i]] == f0) {
            size_t k = 1;
            while (k < slen && fold[(unsigned char)s[i + k]] == fold[(unsigned char)search[k]])
                k++;
            if (k == slen) {
                if (put(s + done, i - done, &len) || put(repl, rlen, &len))
                    return -1;
                i += slen;
                done = i;
                ++*hits;
                continue;
            }
        }
        i++;
    }
    if (*hits && put(s + done, n - done, &len))
        return -1;
    return (long)len;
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

static int rewrite_one(int dfd, const char *dir, const char *name)
{
    int fd = openat(dfd, name, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return fail(dir, name, "open");
    struct stat st;
    long n = fstat(fd, &st) == 0 ? read_all(fd, &buf, &cap) : -1;
    close(fd);
    if (n < 0)
        return fail(dir, name, "read");
    files++;
    unsigned long hits;
    long m = replace(buf, (size_t)n, &hits);
    if (m < 0)
        return fail(dir, name, "memory");
    if (hits == 0)
        return 0;
    /* A name of its own per process and file, beside the target so that rename stays atomic. */
    static unsigned long counter;
    char tmp[64];
    snprintf(tmp, sizeof tmp, ".floor-%ld-%lu.tmp", (long)getpid(), counter++);
    fd = openat(dfd, tmp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return fail(dir, name, "create temporary file");
    if (write_all(fd, out, (size_t)m) || fchmod(fd, st.st_mode & 07777) || fsync(fd)) {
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

int main(int argc, char **argv)
{
    if (argc != 5 || !argv[3][0]) {
        fprintf(stderr, "usage: %s <folder> <suffix> <search> <replace>\n", argv[0]);
        return 2;
    }
    for (int c = 0; c < 256; c++)
        fold[c] = (unsigned char)((c >= 'A' && c <= 'Z') ? c + 32 : c);
    search = argv[3];
    repl = argv[4];
    slen = strlen(search);
    rlen = strlen(repl);
    if (walk(argv[1], argv[2], rewrite_one) != 0)
        return 1;
    printf("%llu files read, %llu rewritten\n", files, changed);
    return 0;
}
