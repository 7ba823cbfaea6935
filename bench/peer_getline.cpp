// The C++ stream peer of the comparison: std::getline over an ifstream, each line copied into
// a space-padded record as the C loops do. Prints the C loops' line.
//
//   peer_getline FILE RECORD
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bench/record_sum.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: peer_getline FILE RECORD\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::perror(argv[1]);
    return 2;
  }
  const size_t record = std::strtoul(argv[2], nullptr, 10);
  std::vector<char> rec(record);
  std::string line;
  uint64_t records = 0, sum = 0, bytes = 0;
  timespec begin{}, end{};
  clock_gettime(CLOCK_MONOTONIC, &begin);
  while (std::getline(in, line)) {
    bytes += line.size() + (in.eof() ? 0 : 1);
    size_t length = line.size();
    if (length > 0 && line[length - 1] == '\r') --length;
    std::memset(rec.data(), ' ', record);
    std::memcpy(rec.data(), line.data(), length < record ? length : record);
    sum += recordSum(rec.data(), record);
    ++records;
  }
  clock_gettime(CLOCK_MONOTONIC, &end);
  const double seconds = static_cast<double>(end.tv_sec - begin.tv_sec) +
                         static_cast<double>(end.tv_nsec - begin.tv_nsec) / 1e9;
  std::printf("records=%llu checksum=%llu bytes=%llu seconds=%.6f\n",
              static_cast<unsigned long long>(records), static_cast<unsigned long long>(sum),
              static_cast<unsigned long long>(bytes), seconds);
  return 0;
}
