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
#include <immintrin.h>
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
static unsigned char table[256][32];  /* map: each byte's text, 32 bytes copied whatever its length */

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

/* Entry k: the lanes of the clear bits of k, lowest first, then 0x80; and how many. */
static unsigned long long order[256];
static unsigned char kept[256];

static void make_order(void) {
    for (unsigned k = 0; k < 256; ++k) {
        unsigned long long o = 0x8080808080808080ULL;
        unsigned n = 0;
        for (unsigned lane = 0; lane < 8; ++lane) {
            if (k >> lane & 1) continue;
            o &= ~(0xffULL << (8 * n));
            o |= (unsigned long long)lane << (8 * n);
            ++n;
        }
        order[k] = o;
        kept[k] = (unsigned char)n;
    }
}

/* Every CR before a LF dropped from in[0, end) (in[end] readable) into out from o on, sixteen
 * bytes a step by a byte shuffle: gives where out reaches, and the first position not looked at
 * in *from. */
__attribute__((target("ssse3"))) static size_t drop_cr(size_t o, size_t end, size_t *from) {
    const __m128i cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n');
    size_t i = 0;
    for (; i + 17 <= end; i += 16) {
        __m128i v = _mm_loadu_si128((const __m128i *)(in + i));
        __m128i next = _mm_loadu_si128((const __m128i *)(in + i + 1));
        unsigned drop = (unsigned)_mm_movemask_epi8(
            _mm_and_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(next, lf)));
        unsigned low = drop & 0xff, high = drop >> 8;
        __m128i index = _mm_set_epi64x((long long)(order[high] + 0x0808080808080808ULL),
                                       (long long)order[low]);
        __m128i packed = _mm_shuffle_epi8(v, index);
        _mm_storel_epi64((__m128i *)(out + o), packed);
        _mm_storel_epi64((__m128i *)(out + o + kept[low]), _mm_unpackhi_epi64(packed, packed));
        o += kept[low] + kept[high];
    }
    *from = i;
    return o;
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
        if (__builtin_cpu_supports("ssse3")) o = drop_cr(o, end, &i);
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
        memcpy(out + o, table[b], 32);
        o += lengths[b];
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
        for (int b = 0; b < 256; ++b) {
            table[b][0] = (unsigned char)b;
            lengths[b] = 1;
        }
        for (int a = 4; a < argc; ++a) {
            unsigned char b = (unsigned char)argv[a][0];
            if (texts[b]) continue;
            texts[b] = argv[a] + 2;
            lengths[b] = strlen(texts[b]) < 32 ? strlen(texts[b]) : 32;
            memcpy(table[b], texts[b], lengths[b]);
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
    out = malloc(BLOCK * longest + 64);
    make_order();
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
