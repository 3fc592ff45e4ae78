/* Floor 3: the rewrite floor without holding a file whole. Each matching file is
 * read in 1 MiB pieces; nothing is written until the first occurrence, then a
 * temporary file in the same folder gets the part before it (read again), the
 * rest follows piece by piece with every occurrence replaced, fsync, rename.
 * The last search-length - 1 bytes of a piece are carried into the next, so an
 * occurrence across two pieces is found.
 * Usage: floor_stream [-G] <folder> <suffix> <search> <replace> */
#include "replace.h"

#ifndef PIECE
#define PIECE (1 << 20)
#endif

static char *piece;

/* Copies the file's first n bytes from in to out through the (empty) stage. */
static int copy_prefix(int in, int out, off_t n)
{
    for (off_t at = 0; at < n;) {
        size_t want = (size_t)(n - at) < sizeof stage ? (size_t)(n - at) : sizeof stage;
        ssize_t r = pread(in, stage, want, at);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0) {
            if (r == 0)
                errno = EIO; /* the file shrank under us */
            return -1;
        }
        if (write_all(out, stage, (size_t)r))
            return -1;
        at += r;
    }
    return 0;
}

static int stream_one(int dfd, const char *dir, const char *name)
{
    int fd = openat(dfd, name, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return fail(dir, name, "open");
    struct stat st;
    if (fstat(fd, &st)) {
        close(fd);
        return fail(dir, name, "stat");
    }
    files++;
    int out = -1;
    char tmp[64];
    const char *what = NULL;
    off_t base = 0; /* file offset of piece[0] */
    size_t carry = 0;
    for (;;) {
        ssize_t r = read(fd, piece + carry, PIECE);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0) {
            what = "read";
            break;
        }
        size_t avail = carry + (size_t)r, done = 0;
        for (size_t hit = find(piece, avail, 0); hit < avail; hit = find(piece, avail, done)) {
            if (out < 0) {
                out = create_temporary(dfd, tmp);
                staged = 0;
                if (out < 0 || copy_prefix(fd, out, base)) {
                    what = out < 0 ? "create temporary file" : "write";
                    break;
                }
            }
            if (put(out, piece + done, hit - done) || put(out, repl, rlen)) {
                what = "write";
                break;
            }
            done = hit + slen;
        }
        if (what)
            break;
        /* At the end of the file nothing is carried: no occurrence can start there. */
        size_t keep = r == 0 ? 0 : avail - done < slen - 1 ? avail - done : slen - 1;
        if (out >= 0 && put(out, piece + done, avail - keep - done)) {
            what = "write";
            break;
        }
        memmove(piece, piece + avail - keep, keep);
        base += (off_t)(avail - keep);
        carry = keep;
        if (r == 0)
            break;
    }
    close(fd);
    if (what) {
        if (out >= 0)
            discard_temporary(dfd, out, tmp);
        return fail(dir, name, what);
    }
    return out < 0 ? 0 : commit_temporary(dfd, out, tmp, dir, name, st.st_mode);
}

int main(int argc, char **argv)
{
    int at = parse_args(argc, argv);
    if (!at)
        return 2;
    piece = malloc(PIECE + slen);
    if (!piece)
        return 1;
    if (walk(argv[at], argv[at + 1], stream_one) != 0)
        return 1;
    printf("%llu files read, %llu rewritten\n", files, changed);
    return 0;
}
