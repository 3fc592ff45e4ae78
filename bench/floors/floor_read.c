/* Floor 1: read every matching file of a tree once, whole, and do nothing else.
 * Usage: floor_read <folder> <suffix> */
#include "walk.h"

static char *buf;
static size_t cap;
static unsigned long long files, bytes;

static int read_one(int dfd, const char *dir, const char *name)
{
    int fd = openat(dfd, name, O_RDONLY | O_CLOEXEC);
    long n = fd < 0 ? -1 : read_all(fd, &buf, &cap);
    if (fd >= 0)
        close(fd);
    if (n < 0) {
        fprintf(stderr, "%s/%s: %s\n", dir, name, strerror(errno));
        return -1;
    }
    files++;
    bytes += (unsigned long long)n;
    return 0;
}

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: %s <folder> <suffix>\n", argv[0]);
        return 2;
    }
    if (walk(argv[1], argv[2], read_one) != 0)
        return 1;
    printf("%llu files, %llu bytes read\n", files, bytes);
    return 0;
}
