/* The checksum every reader of the comparison folds its records into: cheap next to reading a
 * record (a few independent multiplications), sensitive to every byte and to its place in the
 * record, and a plain sum over records, so a backward reader arrives at the same total. C and
 * C++ share it. */
#ifndef QOR_BENCH_RECORD_SUM_H
#define QOR_BENCH_RECORD_SUM_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

static inline uint64_t recordSum(const char* record, size_t size) {
  uint64_t sum = 0;
  size_t i = 0;
  uint64_t weight = 1;
  for (; i + 8 <= size; i += 8, weight += 2) {
    uint64_t word;
    memcpy(&word, record + i, 8);
    sum += (word ^ (word >> 31)) * weight;
  }
  for (; i < size; ++i, weight += 2) sum += (uint64_t)(unsigned char)record[i] * weight;
  return sum;
}

#endif
