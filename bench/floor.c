/* The floor of a benchmark row: a program that does only what the row's job needs and nothing
 * else, to time Quillo against. 512 KiB blocks, the output's room reserved as it is created, no
 * pair table, no search. bench/run.py builds it with the machine's compiler.
 *
 *   floor copy IN OUT        the bytes as they are
 *   floor tr A B IN OUT      every byte A as B
 *   floor crlf IN OUT        CR LF as LF
 *   floor map IN OUT B:TEXT... each byte B as its TEXT (the first pair of a byte counts)
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

enum { BLOCK = 512 * 1024 };

static unsigned char in[BLOCK + 1];
static unsigned char *out;
static const char *texts[256];
static size_t lengths[256];

static void fail(const char *what) {
    perror(what);
    exit(1);
}

static void put(int fd, const unsigned char *bytes, size_t n) {
    while (n > 0) {
        ssize_t done = write(fd, bytes, n);
        if (done < 0) fail("write");
        bytes += done;
        n -= (size_t)done;
    }
}

/* The bytes of one block as the job makes them; `held` carries a CR from the block before. */
static size_t job(const char *mode, size_t n, int *held) {
    if (strcmp(mode, "copy") == 0) return memcpy(out, in, n), n;
    if (strcmp(mode, "tr") == 0) {
        unsigned char a = (unsigned char)texts[0][0], b = (unsigned char)texts[1][0];
        for (size_t i = 0; i < n; ++i) out[i] = in[i] == a ? b : in[i];
        return n;
    }
    if (strcmp(mode, "crlf") == 0) {
        size_t o = 0, i = 0;
        if (*held && !(n > 0 && in[0] == '\n')) out[o++] = '\r';
        *held = n > 0 && in[n - 1] == '\r';
        size_t end = n - (size_t)*held;
        while (i < end) {
            const unsigned char *cr = memchr(in + i, '\r', end - i);
            size_t run = (cr ? (size_t)(cr - in) : end) - i;
            memcpy(out + o, in + i, run);
            o += run;
            i += run;
            if (!cr) break;
            if (i + 1 < n && in[i + 1] == '\n') {
                ++i;
            } else {
                out[o++] = '\r';
                ++i;
            }
        }
        return o;
    }
    size_t o = 0;
    for (size_t i = 0; i < n; ++i) {
        unsigned char b = in[i];
        if (texts[b]) {
            memcpy(out + o, texts[b], lengths[b]);
            o += lengths[b];
        } else {
            out[o++] = b;
        }
    }
    return o;
}

int main(int argc, char **argv) {
    if (argc < 4) {
        fprintf(stderr, "usage: floor copy|tr|crlf|map ...\n");
        return 2;
    }
    const char *mode = argv[1];
    int first = 2;
    size_t longest = 1;
    if (strcmp(mode, "tr") == 0) {
        texts[0] = argv[2];
        texts[1] = argv[3];
        first = 4;
    }
    if (strcmp(mode, "map") == 0) {
        for (int a = 4; a < argc; ++a) {
            unsigned char b = (unsigned char)argv[a][0];
            if (texts[b]) continue;
            texts[b] = argv[a] + 2;
            lengths[b] = strlen(texts[b]);
            if (lengths[b] > longest) longest = lengths[b];
        }
    }
    int source = open(argv[first], O_RDONLY);
    if (source < 0) fail(argv[first]);
    struct stat st;
    if (fstat(source, &st) != 0) fail("fstat");
    int target = open(argv[first + 1], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (target < 0) fail(argv[first + 1]);
    posix_fallocate(target, 0, st.st_size);
    out = malloc(BLOCK * longest + 2);
    if (!out) fail("malloc");
    off_t total = 0;
    int held = 0;
    for (;;) {
        ssize_t n = read(source, in, BLOCK);
        if (n < 0) fail("read");
        size_t made = job(mode, (size_t)n, &held);
        put(target, out, made);
        total += (off_t)made;
        if (n == 0) break;
    }
    if (total < st.st_size && ftruncate(target, total) != 0) fail("ftruncate");
    if (close(target) != 0) fail("close");
    return 0;
}
