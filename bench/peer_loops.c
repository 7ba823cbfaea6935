/* The plain C programs the driver is measured against, and the generator of the text files
 * they all read. Each loop does what a program reading a text file into a fixed record does:
 * it copies every line (up to its CR LF) into a space-padded record of `record` bytes, cutting
 * longer lines, and folds the record into a checksum so that no work can be optimised away.
 * The driver's loops compute the same count and checksum, so a reader that lost or changed a
 * record shows it.
 *
 *   peer_loops gen FILE BYTES TABS          fixed-seed lines of 0..120 bytes, CR LF each;
 *                                           TABS 1 puts tabs into about a quarter of them
 *   peer_loops read FILE RECORD WINDOW      read() into a WINDOW-byte window, memchr per line
 *   peer_loops tabs FILE RECORD WINDOW      the same, expanding tabs to columns of 8
 *   peer_loops pread FILE RECORD WINDOW     pread() of WINDOW bytes before every record
 *   peer_loops pread-length FILE RECORD WINDOW   the same, asking the file's length
 *                                           (lseek to the end) before every pread
 *   peer_loops pread-threads FILE RECORD WINDOW THREADS   the pread loop on THREADS threads,
 *   peer_loops pread-length-threads FILE RECORD WINDOW THREADS   thread i over FILE.i
 *   peer_loops getline FILE RECORD          getline() from a stdio stream
 *   peer_loops backward FILE RECORD WINDOW  from the end to the start in WINDOW-byte reads
 *   peer_loops append FILE OUT RECORD WINDOW   the file's lines as records, clipped of
 *                                           trailing spaces, appended with CR LF through a
 *                                           WINDOW-byte buffer
 *
 * Every loop prints: records=N checksum=C bytes=B seconds=S (time of the loop alone).
 */
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <fcntl.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "bench/record_sum.h"

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static void fail(const char* what) {
  perror(what);
  exit(2);
}

static int openOrFail(const char* path) {
  int fd = open(path, O_RDONLY);
  if (fd < 0) fail(path);
  return fd;
}

static void report(uint64_t records, uint64_t checksum, uint64_t bytes, double seconds) {
  printf("records=%llu checksum=%llu bytes=%llu seconds=%.6f\n", (unsigned long long)records,
         (unsigned long long)checksum, (unsigned long long)bytes, seconds);
}

/* Copies one line (without its line end) into the padded record. */
static void fillRecord(char* record, size_t size, const char* line, size_t length) {
  memset(record, ' ', size);
  memcpy(record, line, length < size ? length : size);
}

/* The same with tabs expanded to the next column that is a multiple of 8. */
static void fillRecordTabs(char* record, size_t size, const char* line, size_t length) {
  memset(record, ' ', size);
  size_t column = 0;
  for (size_t i = 0; i < length && column < size; ++i) {
    if (line[i] == '\t') {
      column += 8 - column % 8;
    } else {
      record[column++] = line[i];
    }
  }
}

/* The line's data without the CR of its CR LF. */
static size_t dataLength(const char* line, size_t toLf) {
  return toLf > 0 && line[toLf - 1] == '\r' ? toLf - 1 : toLf;
}

/* ---- generator ---- */

static uint64_t rngState = 0x2545F4914F6CDD1DULL;
static uint32_t nextRandom(void) {
  rngState ^= rngState << 13;
  rngState ^= rngState >> 7;
  rngState ^= rngState << 17;
  return (uint32_t)(rngState >> 16);
}

static int generate(const char* path, uint64_t size, int tabs) {
  static const char letters[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 ,.;:-+/()       ";
  const size_t letterCount = sizeof letters - 1;
  FILE* out = fopen(path, "wb");
  if (!out) fail(path);
  static char buffer[1 << 16];
  setvbuf(out, buffer, _IOFBF, sizeof buffer);
  char line[130];
  uint64_t written = 0, records = 0;
  while (written < size) {
    const size_t length = nextRandom() % 121;
    const int withTabs = tabs && nextRandom() % 4 == 0;
    for (size_t i = 0; i < length; ++i) {
      line[i] = withTabs && nextRandom() % 12 == 0 ? '\t' : letters[nextRandom() % letterCount];
    }
    line[length] = '\r';
    line[length + 1] = '\n';
    if (fwrite(line, 1, length + 2, out) != length + 2) fail(path);
    written += length + 2;
    ++records;
  }
  if (fclose(out) != 0) fail(path);
  printf("records=%llu bytes=%llu\n", (unsigned long long)records, (unsigned long long)written);
  return 0;
}

/* ---- forward readers ---- */

/* read() into a window; lines that cross the window's end are moved to its start first. */
static int readForward(const char* path, size_t record, size_t window, int expandTabs) {
  const int fd = openOrFail(path);
  char* buffer = malloc(window);
  char* rec = malloc(record);
  if (!buffer || !rec) fail("malloc");
  uint64_t records = 0, sum = 0, bytes = 0;
  size_t held = 0;
  const double start = now();
  for (;;) {
    const ssize_t got = read(fd, buffer + held, window - held);
    if (got < 0) fail("read");
    bytes += (uint64_t)got;
    const size_t end = held + (size_t)got;
    size_t at = 0;
    for (;;) {
      const char* lf = memchr(buffer + at, '\n', end - at);
      if (!lf) break;
      const size_t toLf = (size_t)(lf - (buffer + at));
      const size_t length = dataLength(buffer + at, toLf);
      if (expandTabs) {
        fillRecordTabs(rec, record, buffer + at, length);
      } else {
        fillRecord(rec, record, buffer + at, length);
      }
      sum += recordSum(rec, record);
      ++records;
      at += toLf + 1;
    }
    if (got == 0) {
      if (at < end) { /* a last line without a line end */
        fillRecord(rec, record, buffer + at, end - at);
        sum += recordSum(rec, record);
        ++records;
      }
      break;
    }
    held = end - at;
    if (held == window) {
      fprintf(stderr, "peer_loops: a line is longer than the window\n");
      exit(2);
    }
    memmove(buffer, buffer + at, held);
  }
  report(records, sum, bytes, now() - start);
  close(fd);
  return 0;
}

/* What one pread loop over a file counted. */
struct PreadScan {
  size_t record, window;
  int askLength;
  uint64_t records, sum, bytes;
};

/* Re-reads WINDOW bytes at the record's offset before every record, as a reader must that
 * trusts nothing it read before. With `askLength` it also asks where the file ends before each
 * read, as a reader must that tells a file that grew or shrank from a full read. */
static void preadScan(struct PreadScan* scan, int fd) {
  char* buffer = malloc(scan->window);
  char* rec = malloc(scan->record);
  if (!buffer || !rec) fail("malloc");
  uint64_t records = 0, sum = 0, offset = 0;
  for (;;) {
    if (scan->askLength && lseek(fd, 0, SEEK_END) < 0) fail("lseek");
    const ssize_t got = pread(fd, buffer, scan->window, (off_t)offset);
    if (got < 0) fail("pread");
    if (got == 0) break;
    const char* lf = memchr(buffer, '\n', (size_t)got);
    const size_t toLf = lf ? (size_t)(lf - buffer) : (size_t)got;
    fillRecord(rec, scan->record, buffer, lf ? dataLength(buffer, toLf) : toLf);
    sum += recordSum(rec, scan->record);
    ++records;
    offset += toLf + (lf ? 1 : 0);
  }
  scan->records = records;
  scan->sum = sum;
  scan->bytes = offset;
  free(rec);
  free(buffer);
}

static int preadEach(const char* path, size_t record, size_t window, int askLength) {
  const int fd = openOrFail(path);
  struct PreadScan scan = {record, window, askLength, 0, 0, 0};
  const double start = now();
  preadScan(&scan, fd);
  report(scan.records, scan.sum, scan.bytes, now() - start);
  close(fd);
  return 0;
}

/* ---- the same loop on several threads, each over its own file ---- */

struct PreadThread {
  struct PreadScan scan;
  int fd;
  pthread_barrier_t* start;
};

static void* preadThread(void* argument) {
  struct PreadThread* self = argument;
  pthread_barrier_wait(self->start);
  preadScan(&self->scan, self->fd);
  return NULL;
}

/* THREADS threads, thread i over PATH.i (opened before the clock starts); the time is from
 * their common start until the last has finished; the counts are their sums. */
static int preadThreads(const char* path, size_t record, size_t window, int askLength,
                        size_t threads) {
  if (threads == 0 || threads > 64) fail("threads: 1 to 64");
  struct PreadThread each[64];
  pthread_t ids[64];
  char names[64][4096];
  pthread_barrier_t start;
  pthread_barrier_init(&start, NULL, (unsigned)threads + 1);
  for (size_t i = 0; i < threads; ++i) {
    snprintf(names[i], sizeof names[i], "%s.%zu", path, i);
    each[i] =
        (struct PreadThread){{record, window, askLength, 0, 0, 0}, openOrFail(names[i]), &start};
    if (pthread_create(&ids[i], NULL, preadThread, &each[i]) != 0) fail("pthread_create");
  }
  pthread_barrier_wait(&start);
  const double began = now();
  uint64_t records = 0, sum = 0, bytes = 0;
  for (size_t i = 0; i < threads; ++i) {
    pthread_join(ids[i], NULL);
    records += each[i].scan.records;
    sum += each[i].scan.sum;
    bytes += each[i].scan.bytes;
  }
  report(records, sum, bytes, now() - began);
  for (size_t i = 0; i < threads; ++i) close(each[i].fd);
  pthread_barrier_destroy(&start);
  return 0;
}

static int getlineLoop(const char* path, size_t record) {
  FILE* in = fopen(path, "rb");
  if (!in) fail(path);
  char* rec = malloc(record);
  if (!rec) fail("malloc");
  char* line = NULL;
  size_t capacity = 0;
  uint64_t records = 0, sum = 0, bytes = 0;
  const double start = now();
  ssize_t got;
  while ((got = getline(&line, &capacity, in)) >= 0) {
    bytes += (uint64_t)got;
    size_t length = (size_t)got;
    if (length > 0 && line[length - 1] == '\n') length = dataLength(line, length - 1);
    fillRecord(rec, record, line, length);
    sum += recordSum(rec, record);
    ++records;
  }
  report(records, sum, bytes, now() - start);
  free(line);
  fclose(in);
  return 0;
}

/* ---- backward reader ---- */

/* From the end of the file to its start, one WINDOW-byte pread at a time; a line that
 * crosses a window's start is read again as the end of the next window. */
static int readBackward(const char* path, size_t record, size_t window) {
  const int fd = openOrFail(path);
  struct stat status;
  if (fstat(fd, &status) != 0) fail("fstat");
  size_t capacity = window;
  char* buffer = malloc(capacity);
  char* rec = malloc(record);
  if (!buffer || !rec) fail("malloc");
  uint64_t records = 0, sum = 0, bytes = 0;
  uint64_t end = (uint64_t)status.st_size; /* everything from here on has been read */
  const double start = now();
  while (end > 0) {
    uint64_t from = end > capacity ? end - capacity : 0;
    const size_t count = (size_t)(end - from);
    if (pread(fd, buffer, count, (off_t)from) != (ssize_t)count) fail("pread");
    bytes += count;
    /* The line that ends at `end` runs from just after the marker before it. */
    size_t lineEnd = count; /* exclusive, within the window */
    if (buffer[lineEnd - 1] == '\n') --lineEnd;
    int progressed = 0;
    for (;;) {
      const char* lf = lineEnd > 0 ? memrchr(buffer, '\n', lineEnd) : NULL;
      if (!lf && from > 0) break; /* its start lies in an earlier window */
      const size_t lineStart = lf ? (size_t)(lf - buffer) + 1 : 0;
      fillRecord(rec, record, buffer + lineStart,
                 dataLength(buffer + lineStart, lineEnd - lineStart));
      sum += recordSum(rec, record);
      ++records;
      progressed = 1;
      if (!lf) {
        end = 0;
        break;
      }
      end = from + lineStart;
      lineEnd = lineStart - 1;
    }
    if (!progressed && end > 0) { /* a line longer than the window: read more at once */
      capacity *= 2;
      buffer = realloc(buffer, capacity);
      if (!buffer) fail("realloc");
    }
  }
  report(records, sum, bytes, now() - start);
  close(fd);
  return 0;
}

/* ---- writer ---- */

static char* loadWhole(const char* path, size_t* size) {
  const int fd = openOrFail(path);
  struct stat status;
  if (fstat(fd, &status) != 0) fail("fstat");
  char* all = malloc((size_t)status.st_size + 1);
  if (!all) fail("malloc");
  size_t done = 0;
  while (done < (size_t)status.st_size) {
    const ssize_t got = read(fd, all + done, (size_t)status.st_size - done);
    if (got <= 0) fail("read");
    done += (size_t)got;
  }
  close(fd);
  *size = done;
  return all;
}

static int appendLoop(const char* source, const char* target, size_t record, size_t window) {
  size_t size = 0;
  char* all = loadWhole(source, &size);
  const int fd = open(target, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) fail(target);
  char* buffer = malloc(window);
  char* rec = malloc(record);
  if (!buffer || !rec) fail("malloc");
  uint64_t records = 0, bytes = 0;
  size_t held = 0, at = 0;
  const double start = now();
  while (at < size) {
    const char* lf = memchr(all + at, '\n', size - at);
    const size_t toLf = lf ? (size_t)(lf - (all + at)) : size - at;
    fillRecord(rec, record, all + at, dataLength(all + at, toLf));
    at += toLf + 1;
    size_t length = record;
    while (length > 0 && rec[length - 1] == ' ') --length;
    if (held + length + 2 > window) {
      if (write(fd, buffer, held) != (ssize_t)held) fail("write");
      held = 0;
    }
    memcpy(buffer + held, rec, length);
    buffer[held + length] = '\r';
    buffer[held + length + 1] = '\n';
    held += length + 2;
    bytes += length + 2;
    ++records;
  }
  if (held > 0 && write(fd, buffer, held) != (ssize_t)held) fail("write");
  const double seconds = now() - start;
  if (close(fd) != 0) fail("close");
  report(records, 0, bytes, seconds);
  return 0;
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr,
            "usage: peer_loops gen|read|tabs|pread|pread-length|pread-threads|pread-length-threads|"
            "getline|backward|append FILE ...\n");
    return 2;
  }
  const char* mode = argv[1];
  const char* path = argv[2];
  const size_t a = argc > 3 ? strtoull(argv[3], NULL, 10) : 0;
  const size_t b = argc > 4 ? strtoull(argv[4], NULL, 10) : 0;
  if (strcmp(mode, "gen") == 0 && argc == 5) return generate(path, a, (int)b);
  if (strcmp(mode, "read") == 0 && argc == 5) return readForward(path, a, b, 0);
  if (strcmp(mode, "tabs") == 0 && argc == 5) return readForward(path, a, b, 1);
  if (strcmp(mode, "pread") == 0 && argc == 5) return preadEach(path, a, b, 0);
  if (strcmp(mode, "pread-length") == 0 && argc == 5) return preadEach(path, a, b, 1);
  if (strcmp(mode, "pread-threads") == 0 && argc == 6) {
    return preadThreads(path, a, b, 0, strtoull(argv[5], NULL, 10));
  }
  if (strcmp(mode, "pread-length-threads") == 0 && argc == 6) {
    return preadThreads(path, a, b, 1, strtoull(argv[5], NULL, 10));
  }
  if (strcmp(mode, "getline") == 0 && argc == 4) return getlineLoop(path, a);
  if (strcmp(mode, "backward") == 0 && argc == 5) return readBackward(path, a, b);
  if (strcmp(mode, "append") == 0 && argc == 6) {
    return appendLoop(path, argv[3], strtoull(argv[4], NULL, 10), strtoull(argv[5], NULL, 10));
  }
  fprintf(stderr, "peer_loops: bad arguments for %s\n", mode);
  return 2;
}
