/* Floor 2: read every matching file of a tree whole, replace every occurrence of
 * an ASCII search text (ignoring ASCII case unless -G) by the replacement, and
 * rewrite the changed files safely: a temporary file in the same folder, fsync,
 * rename. Usage: floor_rewrite [-G] <folder> <suffix> <search> <replace> */
#include "replace.h"

static char *buf;
static size_t cap;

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
    return put(fd, s + done, n - done);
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
    char tmp[64];
    fd = create_temporary(dfd, tmp);
    if (fd < 0)
        return fail(dir, name, "create temporary file");
    if (replace_into(fd, buf, (size_t)n, hit)) {
        discard_temporary(dfd, fd, tmp);
        return fail(dir, name, "write");
    }
    return commit_temporary(dfd, fd, tmp, dir, name, st.st_mode);
}

int main(int argc, char **argv)
{
    int at = parse_args(argc, argv);
    if (!at)
        return 2;
    if (walk(argv[at], argv[at + 1], rewrite_one) != 0)
        return 1;
    printf("%llu files read, %llu rewritten\n", files, changed);
    return 0;
}
