/* Floor 2: read every matching file of a tree, replace every occurrence of an
 * ASCII search text (ignoring ASCII case) by the replacement, and rewrite the
 * changed files safely: a temporary file in the same folder, fsync, rename.
 * Usage: floor_rewrite <folder> <suffix> <search> <replace> */
#include "walk.h"

static char *buf;
static size_t cap;
static const char *search, *repl;
static size_t slen, rlen;
static unsigned char fold[256];
static unsigned long long files, changed;

static int fail(const char *dir, const char *name, const char *what)
{
    fprintf(stderr, "%s/%s: %s: %s\n", dir, name, what, strerror(errno));
    return -1;
}

/* Output goes through one small staging buffer, so only the input is held whole. */
static char stage[1 << 20];
static size_t staged;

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

/* Writes the text with every occurrence replaced, from the first one at hit on. */
static int replace_into(int fd, const char *s, size_t n, size_t hit)
{
    size_t done = 0;
    staged = 0;
    while (hit < n) {
        if (put(fd, s + done, hit - done) || put(fd, repl, rlen))
            return -1;
        done = hit + slen;
        hit = find(s, n, done);
    }
    if (put(fd, s + done, n - done))
        return -1;
    return write_all(fd, stage, staged);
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
    size_t hit = find(buf, (size_t)n, 0);
    if (hit == (size_t)n)
        return 0;
    /* A name of its own per process and file, beside the target so that rename stays atomic. */
    static unsigned long counter;
    char tmp[64];
    snprintf(tmp, sizeof tmp, ".floor-%ld-%lu.tmp", (long)getpid(), counter++);
    fd = openat(dfd, tmp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return fail(dir, name, "create temporary file");
    if (replace_into(fd, buf, (size_t)n, hit) || fchmod(fd, st.st_mode & 07777) || fsync(fd)) {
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
